#pragma once
// Starting the program when the current user logs on. Windows: the value "Velmo" of the
// per-user Run key. Linux: the XDG autostart entry "velmo.desktop".
// Standard library only, so that the Windows implementation needs nothing but Windows headers.

#include <system_error>

namespace velmo::autostart {

// Switches start at logon on, for the running executable, or off. Switching off what is
// already off succeeds.
std::error_code Set(bool on);

// Whether the entry exists. The program it names is not compared with the running one, so
// an entry left by a copy that has since moved still counts.
bool Enabled();

}  // namespace velmo::autostart
