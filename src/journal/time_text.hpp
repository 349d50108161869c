#pragma once
// Times in the journal: RFC 3339 with the local zone offset ("Z" when it is zero) and
// fractional seconds up to nanoseconds, trailing zeros left out.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::journal {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// Time{} stands for "no time"; it is written as "0001-01-01T00:00:00Z", the form other
// readers of the file know as the zero time, and read back as Time{}.
std::string formatTime(Time t);

// Strict: "2024-03-09T14:05:07.25+03:00" and the like; nullopt for anything else and for
// instants outside what Time can hold (years 1678 to 2261).
std::optional<Time> parseTime(std::string_view text);

}  // namespace velmo::journal
