#pragma once
// The desktop application: the main window and the host engine that makes this computer
// reachable, for as long as the window is open.

#include "config/config.hpp"

namespace velmo::ui {

// Runs the interface on the calling thread (the program's main thread) until the main window
// is closed; the exit status of the program.
int Run(config::Config cfg);

}  // namespace velmo::ui
