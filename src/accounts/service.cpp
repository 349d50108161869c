#include "accounts/service.hpp"

#include "accounts/password.hpp"
#include "accounts/responses.hpp"
#include "accounts/secrets.hpp"
#include "accounts/sqlite_store.hpp"
#include "util/log.hpp"
#include "util/unix_time.hpp"

namespace velmo::accounts {

Service::Service(std::shared_ptr<Store> store, Settings settings)
    : store_(std::move(store)),
      settings_(std::move(settings)),
      perAddress_(settings_.AttemptsPerAddress, settings_.AttemptWindow),
      perAccountAndAddress_(settings_.FailuresPerAccountAndAddress, settings_.AttemptWindow),
      writesPerAccount_(settings_.WritesPerMinute, 60),
      passwordChecks_(settings_.PasswordChecksAtOnce, settings_.PasswordChecksWaiting),
      csrf_(settings_.OverTLS) {
  // Made now rather than at the first unknown e-mail, which would otherwise take a hash
  // longer than the rest and so tell that the address has no account.
  (void)DecoyHash();
}

void Service::Install(signal::Routes& routes) {
  // Every route waits for the file or for a password check: none runs on the sockets' threads.
  routes.HandleBlocking("/authorize", [this](const auto& req, const std::string& addr) { return authorize(req, addr); });
  routes.HandleBlocking("/token", [this](const auto& req, const std::string&) { return token(req); });
  routes.HandleBlocking("/api/me", [this](const auto& req, const std::string&) { return me(req); });
  routes.HandleBlocking("/api/computers", [this](const auto& req, const std::string&) { return computers(req); });
  routes.HandleBlocking("/api/sessions", [this](const auto& req, const std::string&) { return sessions(req); });
}

std::int64_t Service::now() const {
  if (settings_.Now) return settings_.Now();
  return util::unixSeconds();
}

// Expired codes and tokens go about once a minute, on the back of a token request.
void Service::sweepNowAndThen() {
  std::int64_t t = now();
  std::int64_t due = nextSweep_.load();
  if (t < due || !nextSweep_.compare_exchange_strong(due, t + 60)) return;
  if (auto st = store_->Sweep(t); !st) util::logf("[accounts] {}", st.error().message);
}

util::Result<std::shared_ptr<Service>> Attach(const std::string& file, signal::Options& options) {
  auto store = OpenSQLiteStore(file);
  if (!store) return std::unexpected(store.error());
  auto service = std::make_shared<Service>(
      std::move(*store), Settings{.OverTLS = !options.TLSCert.empty() && !options.TLSKey.empty()});
  options.Presence = service->Presence();
  options.Extra = [service](signal::Routes& routes) { service->Install(routes); };
  util::logf("[accounts] служба учётных записей: {}", file);
  return service;
}

}  // namespace velmo::accounts
