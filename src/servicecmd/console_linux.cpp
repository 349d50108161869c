/*
 * On Linux the standard streams already reach the terminal, so there is nothing to attach.
 */
#include "servicecmd/console.hpp"

namespace velmo::servicecmd {

void attachConsole() {}

}  // namespace velmo::servicecmd
