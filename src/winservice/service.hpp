#pragma once
// The unattended host as a system service: registration and control of the service
// "VelmoHost", and the runner the service control manager starts.
// Windows: the service control manager. Linux: the systemd user unit "velmo-host.service".
// Standard library only (plus our queue), so that the Windows implementation needs nothing
// but Windows headers. An operation's failure comes back as its error text; nothing means
// success.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/chan.hpp"

namespace velmo::winservice {

inline constexpr const char* kServiceName = "VelmoHost";
inline constexpr const char* kDisplayName = "Velmo Remote Desktop Host";
inline constexpr const char* kDescription = "Хост удалённого рабочего стола Velmo: автозапуск и unattended-доступ.";

using Failure = std::optional<std::string>;

// The stop queue: closed once to ask the work function to end.
using StopQueue = util::Chan<std::monostate>;
using WorkFunction = std::function<void(StopQueue& stop)>;

// Registers the service to start with the system, running exe with args. Refuses when a
// service of that name exists and then changes nothing.
Failure Install(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Removes the service; "служба не установлена: …" when there is none.
Failure Uninstall();

struct StatusResult {
  std::string word;  // the state word; "не установлена" when there is no such service
  Failure error;     // the service manager could not be reached or asked
};
StatusResult Status();

// Both fail with "служба не установлена: …" when there is no such service.
Failure Start();
Failure Stop();

// Whether the service control manager started this process; false when that cannot be told.
bool IsService();

// Connects the process to the service control manager and runs work until the service
// stops; a stop request closes work's stop queue and waits for it at most 5 seconds.
Failure Run(WorkFunction work);

// Service states, numbered as the Windows service control manager numbers them.
enum class State : unsigned long {
  stopped = 1,
  startPending = 2,
  stopPending = 3,
  running = 4,
  continuePending = 5,
  pausePending = 6,
  paused = 7,
};

// The state word ("работает", "остановлена", …); "неизвестно" for a number outside the table.
std::string stateName(unsigned long state);
inline constexpr const char* kNotInstalled = "не установлена";

}  // namespace velmo::winservice
