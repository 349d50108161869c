#pragma once
// Display scaling: the process declares itself aware of per-monitor DPI before any window
// exists, so that the system neither stretches its windows nor scales the coordinates used by
// screen capture and input injection. Every run mode except the rendezvous server calls it
// once at start. X11 does no such scaling, so there it does nothing.

namespace velmo::platform {

void InitDPI();

}  // namespace velmo::platform
