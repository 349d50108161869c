#pragma once
// The configuration file "config.json": this machine's display name, the rendezvous server
// and the unattended-access settings. Loaded once at start; written by the settings page.

#include <optional>
#include <string>
#include <string_view>

#include "access/policy.hpp"
#include "util/error.hpp"

namespace velmo::config {

struct Unattended {
  bool Enabled = false;
  access::Policy Policy;

  bool operator==(const Unattended&) const = default;
};

struct Config {
  std::string SignalURL;  // WebSocket URL of the rendezvous server
  std::string Name;       // display name of this machine
  std::optional<config::Unattended> Unattended;

  // Switches unattended access on with a new policy (a new salt) for password.
  util::Status SetUnattended(std::string_view password, bool control, bool clipboard);
  // Drops the unattended settings; the next save writes none.
  void DisableUnattended();
  // The policy hosts use: a copy when unattended settings are present and enabled.
  std::optional<access::Policy> ActiveUnattended() const;

  bool operator==(const Config&) const = default;
};

// The rendezvous URL built into the program; it replaces whatever the file names.
std::string_view BuiltinSignalURL();

// Never fails: a missing, unreadable or damaged file gives the defaults, a value of the
// wrong type loses only its own key. The result always has the built-in URL and a name.
Config Load();

// Writes the file whole, creating the folder when needed; a failed save leaves the previous
// file untouched.
util::Status Save(const Config& c);

}  // namespace velmo::config
