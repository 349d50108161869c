/*
 * Converts journal timestamps to and from RFC 3339 text. formatTime splits a Time into whole
 * seconds and a nanosecond remainder. It renders the seconds in the machine's local zone through
 * toLocal, then appends the trimmed fraction and the zone offset. parseTime checks the fixed-width
 * fields with digits, validates the date, reads the fraction and zone, and turns the civil fields
 * into epoch seconds through civilSeconds. Time{} and the year-1 text map to each other in both
 * directions.
 */
#include "journal/time_text.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace velmo::journal {
namespace {

using namespace std::chrono;

constexpr std::string_view kZeroText = "0001-01-01T00:00:00Z";

// Seconds from the Unix epoch to the civil date and time given, read as UTC.
std::int64_t civilSeconds(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  sys_days date{year{y} / month{mo} / day{d}};
  // The day count comes from sys_days. For example, 1970-01-02 12:00:00 gives 1 * 86400 + 43200 =
  // 129600.
  return std::int64_t{date.time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 + s;
}

struct localParts {
  std::tm tm{};
  int offsetSeconds = 0;  // east of UTC
};

// Example: at 12:00:00 UTC in a zone three hours east, the local fields read 15:00:00, so
// civilSeconds yields secs + 10800 and offsetSeconds is 10800.
localParts toLocal(std::time_t secs) {
  localParts p;
#ifdef _WIN32
  localtime_s(&p.tm, &secs);
#else
  localtime_r(&secs, &p.tm);
#endif
  // The offset is whatever separates the local wall clock from UTC at this instant
  // (computed, as not every C library has tm_gmtoff).
  p.offsetSeconds = static_cast<int>(civilSeconds(p.tm.tm_year + 1900, static_cast<unsigned>(p.tm.tm_mon + 1),
                                                  static_cast<unsigned>(p.tm.tm_mday), p.tm.tm_hour, p.tm.tm_min,
                                                  p.tm.tm_sec) -
                                     secs);
  return p;
}

// Reads exactly n digits at text[pos]; -1 when they are not all digits.
int digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

std::string formatTime(Time t) {
  if (t == Time{}) return std::string(kZeroText);
  // floor rounds toward negative infinity, so an instant 0.25 s before 1970 gives secs = -1 and
  // nanos = 750000000, printed as ".75".
  auto secs = floor<seconds>(t);
  auto nanos = (t - secs).count();  // 0 ..< 1e9, also before 1970
  localParts local = toLocal(static_cast<std::time_t>(secs.time_since_epoch().count()));

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm.tm_year + 1900, local.tm.tm_mon + 1,
                                local.tm.tm_mday, local.tm.tm_hour, local.tm.tm_min, local.tm.tm_sec);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    // Trims trailing zeros: 250000000 prints as "250000000" and becomes "25". nanos is non-zero
    // here, so find_last_not_of never returns npos.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  if (local.offsetSeconds == 0) {
    out += 'Z';
  } else {
    int off = local.offsetSeconds < 0 ? -local.offsetSeconds : local.offsetSeconds;
    // The sign comes from the offset and the magnitude is split into hours and minutes. For
    // example, -19800 gives off = 19800 and "-05:30".
    out += fmt::format("{}{:02}:{:02}", local.offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

std::optional<Time> parseTime(std::string_view text) {
  // 2006-01-02T15:04:05
  int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  // These indexes are in range because the digits call at position 17 already required at least 19
  // characters.
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t first = ++pos;
    int scale = 100000000;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      // Example: ".25" adds 2 * 100000000 and 5 * 10000000, giving 250000000. After nine digits
      // scale has reached 0, so further digits add nothing.
      nanos += (text[pos] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
    }
    if (pos == first) return std::nullopt;
  }

  int offset = 0;
  std::string_view zone = text.substr(pos);
  if (zone == "Z") {
    offset = 0;
  } else {
    // An empty or short zone makes digits return -1, so anything other than "Z" or a full ±HH:MM
    // fails here.
    int oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || oh < 0 || om < 0 || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset = (zone[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }

  // Subtracting the offset turns local wall time into UTC, so 14:05:07+03:00 becomes 11:05:07Z.
  std::int64_t secs = civilSeconds(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, s) - offset;
  // Any spelling of the year-1 instant with no fraction reads back as Time{}, matching what
  // formatTime writes for it.
  if (secs == civilSeconds(1, 1, 1, 0, 0, 0) && nanos == 0) return Time{};
  // Time counts nanoseconds in 64 bits: about 292 years either side of 1970.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  if (secs < -kLimit || secs > kLimit) return std::nullopt;
  return Time{seconds{secs} + nanoseconds{nanos}};
}

}  // namespace velmo::journal
