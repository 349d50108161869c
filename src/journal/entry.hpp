#pragma once
// One finished incoming session, as one line of the journal file.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "journal/time_text.hpp"

namespace velmo::journal {

struct Entry {
  std::string Peer;  // the viewer's name from its connection request
  Time Start{};
  Time End{};
  bool Control = false;    // the permissions when the session ended
  bool Clipboard = false;
  bool Files = false;
  bool Relayed = false;    // the link last ran through a TURN relay
  std::string Reason;      // why the session ended

  // End - Start; zero when either is missing or End lies before Start.
  std::chrono::nanoseconds Duration() const;

  bool operator==(const Entry&) const = default;
};

// The JSON object of one line (no line feed): keys in a fixed order, false flags and an
// empty reason left out.
std::string encodeLine(const Entry& e);

// nullopt for a line that is not a JSON object, holds a value of the wrong type or a time
// that does not read.
std::optional<Entry> decodeLine(std::string_view line);

}  // namespace velmo::journal
