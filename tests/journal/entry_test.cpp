/*
 * Checks that an Entry turns into one JSON line and back. Peer, start and end are always written.
 * Flags and reason are written only when set, in a fixed key order. decodeLine must reject
 * anything other than a single, well-typed JSON object. Times are formatted in the local zone, so
 * the fixture pins TZ to UTC to make the expected text end in Z.
 */
#include "journal/entry.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace velmo::journal {
namespace {

using namespace std::chrono;

constexpr sys_seconds kStart{seconds{1709993107}};  // 2024-03-09T14:05:07Z

// TearDown unsets TZ instead of restoring any earlier value.
class UtcEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

TEST_F(UtcEntry, MinimalEntryHasOnlyPeerStartAndEnd) {
  Entry e{.Peer = "Lab", .Start = kStart, .End = kStart + 90s};
  EXPECT_EQ(encodeLine(e), R"({"peer":"Lab","start":"2024-03-09T14:05:07Z","end":"2024-03-09T14:06:37Z"})");
}

TEST_F(UtcEntry, FullEntryKeepsTheKeyOrderAndReadsBack) {
  Entry e{.Peer = "Ноутбук \"Офис\"",
          .Start = kStart + 250ms,
          .End = kStart + 1h,
          .Control = true,
          .Clipboard = true,
          .Files = true,
          .Relayed = true,
          .Reason = "сессию завершила вторая сторона"};
  // The 250 ms appear as .25 with trailing zeros dropped, and the whole-hour end has no fraction;
  // decoding must give back an equal Entry, quotes and non-ASCII text included.
  std::string line = encodeLine(e);
  EXPECT_EQ(line,
            R"({"peer":"Ноутбук \"Офис\"","start":"2024-03-09T14:05:07.25Z","end":"2024-03-09T15:05:07Z",)"
            R"("control":true,"clipboard":true,"files":true,"relayed":true,"reason":"сессию завершила вторая сторона"})");
  EXPECT_EQ(decodeLine(line), e);
}

TEST(Entry, PeerNamesThatAreNotUtf8StillMakeALine) {
  Entry e{.Peer = "bad\xff", .Start = kStart, .End = kStart};
  auto back = decodeLine(encodeLine(e));
  ASSERT_TRUE(back);
  // The invalid byte 0xFF becomes the three-byte UTF-8 replacement character instead of failing
  // the line.
  EXPECT_EQ(back->Peer, "bad\xEF\xBF\xBD");
}

TEST(Entry, DamagedLinesDoNotDecode) {
  for (const char* line : {
           R"({"peer":"Lab","start":"2024-03-09T14:05:07Z")",
           R"(["Lab"])",
           R"(null)",
           R"("Lab")",
           R"({"peer":5})",
           R"({"peer":"Lab","start":"yesterday"})",
           R"({"peer":"Lab","end":1709993107})",
           R"({"peer":"Lab","control":"yes"})",
           R"({"peer":"Lab","reason":false})",
           R"({"peer":"Lab"} {"peer":"Lab"})",
       })
    EXPECT_FALSE(decodeLine(line)) << line;
}

TEST(Entry, MissingAndNullKeysStayEmpty) {
  auto e = decodeLine(R"({"peer":"Lab","reason":null,"unknown":[1,2]})");
  ASSERT_TRUE(e);
  // Null and unknown members are skipped rather than rejected.
  EXPECT_EQ(*e, Entry{.Peer = "Lab"});
}

TEST(Entry, Duration) {
  struct Case {
    const char* name;
    Time start, end;
    nanoseconds want;
  } cases[] = {
      {"normal", kStart, kStart + 90s + 5ms, 90s + 5ms},
      {"end before start", kStart + 1s, kStart, 0ns},
      {"no start", Time{}, kStart, 0ns},
      {"no end", kStart, Time{}, 0ns},
  };
  // A zero Time counts as unset, and an end before the start gives 0, never a negative span.
  for (const auto& c : cases) EXPECT_EQ((Entry{.Start = c.start, .End = c.end}.Duration()), c.want) << c.name;
}

}  // namespace
}  // namespace velmo::journal
