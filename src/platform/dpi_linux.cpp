#include "platform/dpi.hpp"

namespace velmo::platform {

void InitDPI() {}

}  // namespace velmo::platform
