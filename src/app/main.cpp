// The one executable: rendezvous server, service helper, Windows service, service command
// or desktop application, chosen by the command line in that order.

#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <vector>

#include "app/file_limit.hpp"
#include "app/logging.hpp"
#include "app/options.hpp"
#include "app/turn_secret.hpp"
#include "config/config.hpp"
#include "platform/dpi.hpp"
#include "servicecmd/commands.hpp"
#include "signal/server.hpp"
#include "util/log.hpp"
#include "winservice/service.hpp"

namespace {

using namespace velmo;

int runServer(const app::Options& options) {
  app::raiseOpenFileLimit();
  util::Status result;
  if (!options.turn.enabled()) {
    result = signal::ListenAndServe(options.server);
  } else {
    auto secret = app::turnSecret(options.turn.secretFile, [](const char* name) { return std::getenv(name); });
    if (!secret) {
      std::fprintf(stderr, "velmo: %s\n", secret.error().message.c_str());
      return 2;
    }
    const app::TurnFlags& t = options.turn;
    result = signal::Run(std::stop_token{},
                         {.Addr = options.server,
                          .TURN = signal::TURNOptions{.ListenAddr = t.listen, .PublicIP = t.publicIP, .PublicURL = t.url,
                                                      .Realm = t.realm, .Secret = *secret, .MinPort = t.minPort,
                                                      .MaxPort = t.maxPort, .TTL = t.ttl}});
  }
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

// The configuration file as loaded, with the command line's name in memory only.
config::Config effectiveConfig(const app::Options& options) {
  config::Config c = config::Load();
  if (!options.name.empty()) c.Name = options.name;
  return c;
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

  if (!options.server.empty()) return runServer(options);
  if (options.serviceHelper) return unavailable("service-helper");
  if (winservice::IsService()) {
    app::setupGUILogging();
    platform::InitDPI();
    return unavailable("service");
  }
  if (!options.service.empty()) {
    // The headless host arrives with the host engine; until then "run" says so instead of
    // announcing a host that never starts.
    if (options.service == "run") return unavailable("service run");
    platform::InitDPI();
    servicecmd::handleServiceCmd(options.service, effectiveConfig(options),
                                 [](const config::Config&, servicecmd::StopQueue&) {});
    return 0;
  }
  return unavailable("desktop");
}
