// X11 has a single desktop per display, so the binder has nothing to follow.
#include <unistd.h>

#include "platform/desktop.hpp"

namespace velmo::platform {

Binding DesktopBinder::Rebind() { return {name_, false}; }

void DesktopBinder::Close() {}

bool IsElevated() { return ::geteuid() == 0; }

}  // namespace velmo::platform
