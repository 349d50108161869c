#pragma once
// The console service commands ("-service install", "status", "run", …) and the work
// function of the installed service. Both end up running the headless host, which the
// caller passes in.

#include <functional>
#include <iostream>
#include <string_view>
#include <variant>

#include "config/config.hpp"
#include "util/chan.hpp"

namespace velmo::servicecmd {

// Closed (or sent a value) to ask the headless host to stop.
using StopQueue = util::Chan<std::monostate>;

// Runs a headless host with the effective configuration until stop fires.
using HeadlessRunner = std::function<void(const config::Config& config, StopQueue& stop)>;

// Performs one service command and prints its outcome on out; a failure is printed too, and
// the process ends normally either way. Commands match exactly and case-sensitively; any other
// word prints the list of commands. "run" runs runHeadless in the foreground until Ctrl+C.
void handleServiceCmd(std::string_view command, const config::Config& config, const HeadlessRunner& runHeadless,
                      std::ostream& out = std::cout);

// The installed service's work: keep a host running in the console user's session through
// the session bridge; where the bridge is unavailable, run the headless host in this process.
// Returns when stop fires.
void serviceMain(const config::Config& config, StopQueue& stop, const HeadlessRunner& runHeadless);

}  // namespace velmo::servicecmd
