#pragma once

namespace velmo::app {

// Lifts the soft limit of open files to the hard limit: every WebSocket of the rendezvous
// server is a descriptor, and the usual soft limit of 1024 would cap it far below what the
// machine can hold.
void raiseOpenFileLimit();

}  // namespace velmo::app
