/*
 * Tests formatTime and parseTime. formatTime writes a Time as RFC 3339 text in the process's local
 * zone, dropping trailing zeros from the fraction. parseTime accepts only that strict form,
 * checking ranges and dates. LocalZone sets TZ for one scope and puts the earlier value back, so
 * each case sees its own offset.
 */
#include "journal/time_text.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

namespace velmo::journal {
namespace {

using namespace std::chrono;

// Sets the process's local zone for one test.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // Keeps any earlier TZ so the destructor can restore it instead of unsetting it.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2024-03-09T14:05:07Z
constexpr sys_seconds kBase{seconds{1709993107}};

TEST(FormatTime, LocalOffsetAndTrimmedFraction) {
  struct Case {
    const char* tz;
    nanoseconds fraction;
    const char* want;
  } cases[] = {
      {"UTC0", 0ns, "2024-03-09T14:05:07Z"},
      {"UTC0", 500ms, "2024-03-09T14:05:07.5Z"},
      {"UTC0", 1us, "2024-03-09T14:05:07.000001Z"},
      {"UTC0", 123456789ns, "2024-03-09T14:05:07.123456789Z"},
      {"<+03>-3", 120ms, "2024-03-09T17:05:07.12+03:00"},
      {"<+0530>-5:30", 0ns, "2024-03-09T19:35:07+05:30"},
      {"<-0330>3:30", 0ns, "2024-03-09T10:35:07-03:30"},
      {"<-10>10", 0ns, "2024-03-09T04:05:07-10:00"},
  };
  // POSIX TZ strings carry the opposite sign, so "<+03>-3" is three hours east: 14:05:07Z prints
  // as 17:05:07 with +03:00.
  for (const auto& c : cases) {
    LocalZone zone(c.tz);
    EXPECT_EQ(formatTime(kBase + c.fraction), c.want) << c.tz;
  }
}

TEST(FormatTime, BeforeNineteenSeventyTheFractionStaysPositive) {
  LocalZone zone("UTC0");
  // -1500 ms is 1.5 s before the epoch; it prints as second 58 plus .5, not second 59 minus .5.
  EXPECT_EQ(formatTime(Time{-1500ms}), "1969-12-31T23:59:58.5Z");
}

TEST(ParseTime, AcceptsRfc3339) {
  struct Case {
    const char* text;
    Time want;
  } cases[] = {
      {"2024-03-09T14:05:07Z", kBase},
      {"2024-03-09T17:05:07.12+03:00", kBase + 120ms},
      {"2024-03-09T10:35:07-03:30", kBase},
      {"2024-03-09T14:05:07.123456789Z", kBase + 123456789ns},
      {"2024-03-09T14:05:07.1234567891Z", kBase + 123456789ns},  // past nanoseconds: dropped
      {"2024-02-29T00:00:00Z", sys_days{2024y / February / 29}},
      {"0001-01-01T00:00:00Z", Time{}},
  };
  // Offsets are applied when reading, so 17:05:07.12+03:00 equals the base plus 120 ms; a zero
  // Time stands for year 1 midnight.
  for (const auto& c : cases) {
    auto t = parseTime(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t, c.want) << c.text;
  }
}

TEST(ParseTime, RejectsAnythingElse) {
  // Rejected forms include lowercase t or z, a space separator, short or missing offsets, an empty
  // fraction, hour 24, second 60, a nonexistent date, trailing blanks, and the years 1600 and
  // 3000.
  for (const char* text : {
           "", "2024-03-09", "2024-03-09T14:05:07", "2024-03-09 14:05:07Z", "2024-03-09t14:05:07z",
           "2024-3-09T14:05:07Z", "2024-03-09T14:05:07+0300", "2024-03-09T14:05:07+03", "2024-03-09T14:05:07.Z",
           "2024-03-09T24:00:00Z", "2024-03-09T14:60:07Z", "2024-03-09T14:05:60Z", "2023-02-29T00:00:00Z",
           "2024-13-01T00:00:00Z", "2024-03-09T14:05:07Z ", "2024-03-09T14:05:07+24:00", "3000-01-01T00:00:00Z",
           "1600-01-01T00:00:00Z"})
    EXPECT_FALSE(parseTime(text)) << text;
}

TEST(TimeText, WrittenTimesReadBackExactly) {
  // A half-hour zone checks that the written offset survives the round trip to the nanosecond, the
  // zero Time included.
  LocalZone zone("<+0530>-5:30");
  for (Time t : {Time{kBase + 1ns}, Time{kBase + 999999999ns}, Time{}, Time{sys_days{2038y / January / 19}}})
    EXPECT_EQ(parseTime(formatTime(t)), t) << formatTime(t);
}

}  // namespace
}  // namespace velmo::journal
