// The one executable: rendezvous server, service helper, Windows service, service command
// or desktop application, chosen by the command line in that order.

#include <cstdio>
#include <string>
#include <vector>

#include "app/file_limit.hpp"
#include "app/options.hpp"
#include "signal/server.hpp"
#include "util/log.hpp"

namespace {

using namespace velmo;

int runServer(const std::string& addr) {
  app::raiseOpenFileLimit();
  auto result = signal::ListenAndServe(addr);
  // The server returns only when it fails.
  util::logLine(result ? "[signal] сервер остановлен" : result.error().message);
  return 1;
}

// Modes whose subsystems this build does not contain yet say so plainly instead of
// pretending to work.
int unavailable(const char* mode) {
  std::fprintf(stderr, "velmo: режим «%s» недоступен в этой сборке\n", mode);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = app::parseOptions(args);
  if (std::holds_alternative<app::HelpRequested>(parsed)) {
    std::fputs(app::optionSummary().c_str(), stdout);
    return 0;
  }
  if (auto* error = std::get_if<app::UsageError>(&parsed)) {
    std::fprintf(stderr, "velmo: %s\n%s", error->message.c_str(), app::optionSummary().c_str());
    return 2;
  }
  const auto& options = std::get<app::Options>(parsed);

  if (!options.server.empty()) return runServer(options.server);
  if (options.serviceHelper) return unavailable("service-helper");
  // Running under the Windows service manager is not possible on this platform.
  if (!options.service.empty()) return unavailable("service");
  return unavailable("desktop");
}
