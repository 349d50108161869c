#pragma once
// A host engine with nobody in front of it: only viewers that prove the unattended password
// get in, every other request is refused at once.

#include <chrono>
#include <functional>

#include "config/config.hpp"
#include "host/engine.hpp"
#include "servicecmd/commands.hpp"

namespace velmo::headless {

struct Options {
  // How long a stop waits for the engine to end its session and say goodbye to the viewer
  // before returning anyway.
  std::chrono::steady_clock::duration StopGrace = std::chrono::seconds(3);
  // Called on the engine before it starts (tests replace capture or input; nothing else
  // uses it).
  std::function<void(host::Engine&)> Adjust;
};

// Runs a host for `config` until `stop` is closed or delivers a value, then returns
// promptly. The device key and the session journal come from the configuration folder;
// either may be missing, and the host then runs without it.
void runHostHeadless(const config::Config& config, servicecmd::StopQueue& stop, const Options& options = {});

}  // namespace velmo::headless
