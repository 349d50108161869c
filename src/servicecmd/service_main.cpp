/*
 * Runs the installed service's work. It relaunches this executable as "--service-helper" through
 * the session bridge, which keeps it running until stop fires. If the executable path is unknown,
 * or the bridge reports an error, it logs why and falls back to running the headless host directly
 * in this process.
 */
#include <string>
#include <vector>

#include "platform/executable.hpp"
#include "servicecmd/commands.hpp"
#include "util/log.hpp"
#include "winservice/service.hpp"
#include "winsession/bridge.hpp"

namespace velmo::servicecmd {

void serviceMain(const config::Config& config, StopQueue& stop, const HeadlessRunner& runHeadless) {
  std::error_code ec;
  auto exe = platform::ExecutablePath(ec);
  if (ec) {
    util::logf("[service] не удалось определить путь к программе: {}", ec.message());
  } else {
    // The host proper runs as the console user; this process only keeps it running.
    auto error = winsession::RunBridge(stop, exe, {"--service-helper"});
    // No error means the bridge ran until stop fired, so the service's work is done.
    if (!error) return;
    util::logf("[service] мост в пользовательскую сессию недоступен ({}); работаю в session 0 напрямую "
               "(захват интерактивного десктопа невозможен)",
               *error);
  }
  // Reached only on a failure above, and it also returns when stop fires.
  runHeadless(config, stop);
}

}  // namespace velmo::servicecmd
