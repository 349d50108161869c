// The service as a systemd user unit: installed into the user's own unit folder, enabled
// for the graphical session, and controlled through systemctl --user. None of it needs
// administrator rights.

#include <filesystem>
#include <map>
#include <sstream>

#include "config/files.hpp"
#include "util/quote.hpp"
#include "winservice/process_linux.hpp"
#include "winservice/service.hpp"
#include "winservice/systemd_unit_linux.hpp"

namespace velmo::winservice {
namespace {

namespace fs = std::filesystem;

std::string trim(std::string text) {
  auto end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// systemctl --user with args; its output, or what went wrong in systemctl's own words.
util::Result<std::string> systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"systemctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = runProgram(argv);
  if (!run) return util::fail(run.error());
  if (run->exitCode != 0) {
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    std::string reason = trim(run->err);
    if (reason.empty()) reason = "код выхода " + std::to_string(run->exitCode);
    return util::fail(command + ": " + reason);
  }
  return std::move(run->out);
}

struct UnitState {
  std::string load;     // "loaded", "not-found", "masked", …
  std::string active;   // "active", "inactive", "activating", …
  std::string freezer;  // "running", "frozen", … (empty on systems without the freezer)

  bool installed() const { return load != "not-found"; }
};

util::Result<UnitState> unitState() {
  auto out = systemctl({"show", "--property=LoadState,ActiveState,FreezerState", kUnitName});
  if (!out) return util::fail(out.error());
  std::map<std::string, std::string> properties;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) properties[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return UnitState{properties["LoadState"], properties["ActiveState"], properties["FreezerState"]};
}

// A unit's state in the service manager's numbering; a frozen unit counts as paused.
unsigned long serviceState(const UnitState& s) {
  if (s.active == "active" || s.active == "reloading") {
    if (s.freezer == "frozen") return static_cast<unsigned long>(State::paused);
    if (s.freezer == "freezing") return static_cast<unsigned long>(State::pausePending);
    if (s.freezer == "thawing") return static_cast<unsigned long>(State::continuePending);
    return static_cast<unsigned long>(State::running);
  }
  if (s.active == "activating") return static_cast<unsigned long>(State::startPending);
  if (s.active == "deactivating") return static_cast<unsigned long>(State::stopPending);
  if (s.active == "inactive" || s.active == "failed") return static_cast<unsigned long>(State::stopped);
  return 0;  // "неизвестно"
}

std::string notInstalled() { return std::string("служба не установлена: нет юнита ") + kUnitName; }

Failure failure(const util::Error& e) { return e.message; }

// Runs act when the unit exists; "служба не установлена: …" otherwise.
template <class Act>
Failure withUnit(Act act) {
  auto state = unitState();
  if (!state) return failure(state.error());
  if (!state->installed()) return notInstalled();
  return act();
}

Failure systemctlFailure(const std::vector<std::string>& args) {
  auto done = systemctl(args);
  if (!done) return failure(done.error());
  return std::nullopt;
}

}  // namespace

Failure Install(const fs::path& exe, const std::vector<std::string>& args) {
  auto dir = unitDir();
  if (!dir) return failure(dir.error());
  const fs::path file = *dir / kUnitName;

  auto state = unitState();
  if (!state) return failure(state.error());
  std::error_code ec;
  if (state->installed() || fs::exists(file, ec)) {
    return "служба " + util::quote(kUnitName) + " уже установлена";
  }

  auto text = unitText(exe, args);
  if (!text) return failure(text.error());
  if (auto e = config::makeDirs(*dir, config::Privacy::shared)) return dir->string() + ": " + e.message();
  if (auto e = config::replaceFile(file, *text, config::Privacy::shared)) return file.string() + ": " + e.message();

  Failure error = systemctlFailure({"daemon-reload"});
  if (!error) error = systemctlFailure({"enable", kUnitName});
  if (error) {
    // A unit that could not be enabled is not left behind half installed.
    fs::remove(file, ec);
    systemctl({"daemon-reload"});
  }
  return error;
}

Failure Uninstall() {
  return withUnit([]() -> Failure {
    if (auto error = systemctlFailure({"disable", "--now", kUnitName})) return error;
    auto dir = unitDir();
    if (!dir) return failure(dir.error());
    std::error_code ec;
    // A unit that lives elsewhere (installed system-wide, say) is left to its owner.
    fs::remove(*dir / kUnitName, ec);
    if (ec) return (*dir / kUnitName).string() + ": " + ec.message();
    return systemctlFailure({"daemon-reload"});
  });
}

StatusResult Status() {
  auto state = unitState();
  if (!state) return {"", failure(state.error())};
  if (!state->installed()) return {kNotInstalled, std::nullopt};
  return {stateName(serviceState(*state)), std::nullopt};
}

Failure Start() {
  return withUnit([] { return systemctlFailure({"start", kUnitName}); });
}

Failure Stop() {
  return withUnit([] { return systemctlFailure({"stop", kUnitName}); });
}

// The unit runs the console "run" command, never the service mode.
bool IsService() { return false; }

Failure Run(WorkFunction) { return std::string("служба Windows недоступна на этой системе"); }

}  // namespace velmo::winservice
