// The one executable: rendezvous server, service helper, Windows service, service command
// or desktop application, chosen by the command line in that order.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stop_token>
#include <string>
#include <vector>

#include "accounts/admin.hpp"
#include "accounts/service.hpp"
#include "app/file_limit.hpp"
#include "app/logging.hpp"
#include "app/options.hpp"
#include "app/turn_secret.hpp"
#include "config/config.hpp"
#include "headless/headless.hpp"
#include "platform/dpi.hpp"
#include "servicecmd/commands.hpp"
#include "signal/server.hpp"
#ifdef VELMO_DESKTOP
#include "ui/app.hpp"
#endif
#include "util/log.hpp"
#include "winservice/service.hpp"

namespace {

using namespace velmo;

int runServer(const app::Options& options) {
  app::raiseOpenFileLimit();
  signal::Options serverOptions{.Addr = options.server,
                                .TLSCert = options.serverFlags.tlsCert,
                                .TLSKey = options.serverFlags.tlsKey,
                                .ReloadTLSOnHangup = true,
                                .TrustProxy = options.serverFlags.trustProxy};
  if (options.turn.enabled()) {
    auto secret = app::turnSecret(options.turn.secretFile, [](const char* name) { return std::getenv(name); });
    if (!secret) {
      std::fprintf(stderr, "velmo: %s\n", secret.error().message.c_str());
      return 2;
    }
    const app::TurnFlags& t = options.turn;
    serverOptions.TURN = signal::TURNOptions{.ListenAddr = t.listen, .PublicIP = t.publicIP, .PublicURL = t.url,
                                             .Realm = t.realm, .Secret = *secret, .MinPort = t.minPort,
                                             .MaxPort = t.maxPort, .TTL = t.ttl,
                                             .AllowPrivatePeers = t.allowPrivate};
  }
  if (!options.accounts.file.empty()) {
    // The server's routes and presence sink keep the service for as long as it serves.
    if (auto attached = accounts::Attach(options.accounts.file, serverOptions); !attached) {
      std::fprintf(stderr, "velmo: %s\n", attached.error().message.c_str());
      return 1;
    }
  }
  util::Status result = signal::Run(std::stop_token{}, std::move(serverOptions));
  // The server returns only when it fails.
  util::logLine(result ? "[signal] сервер остановлен" : result.error().message);
  return 1;
}

#ifndef VELMO_DESKTOP
// A server-only build says plainly that it has no window instead of pretending to work.
int unavailable(const char* mode) {
  std::fprintf(stderr, "velmo: режим «%s» недоступен в этой сборке\n", mode);
  return 1;
}
#endif

// The configuration file as loaded, with the command line's name in memory only. Whoever
// runs a rendezvous server of their own names it in VELMO_SIGNAL_URL; like the name, that
// choice is never written to the file.
config::Config effectiveConfig(const app::Options& options) {
  config::Config c = config::Load();
  if (!options.name.empty()) c.Name = options.name;
  if (const char* url = std::getenv("VELMO_SIGNAL_URL"); url && *url) c.SignalURL = url;
  return c;
}

void runHeadless(const config::Config& config, servicecmd::StopQueue& stop) { headless::runHostHeadless(config, stop); }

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
  if (const auto& a = options.accounts; a.command())
    return accounts::RunAdmin({a.file, a.add, a.remove, a.password, a.list, a.team, a.role}, std::cin, std::cout,
                              std::cerr, /*inFd=*/0);
  if (options.serviceHelper) {
    app::setupGUILogging();
    platform::InitDPI();
    // Nothing closes the queue: the helper runs until the service terminates its process.
    servicecmd::StopQueue never(1);
    runHeadless(effectiveConfig(options), never);
    return 0;
  }
  if (winservice::IsService()) {
    app::setupGUILogging();
    platform::InitDPI();
    (void)winservice::Run([&options](servicecmd::StopQueue& stop) {
      servicecmd::serviceMain(effectiveConfig(options), stop, runHeadless);
    });
    return 0;
  }
  if (!options.service.empty()) {
    platform::InitDPI();
    servicecmd::handleServiceCmd(options.service, effectiveConfig(options), runHeadless);
    return 0;
  }
#ifdef VELMO_DESKTOP
  app::setupGUILogging();
  platform::InitDPI();
  return ui::Run(effectiveConfig(options));
#else
  return unavailable("desktop");
#endif
}
