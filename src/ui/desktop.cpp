/*
 * Builds the Desktop's parts in member order and then starts the engine on its own task. The
 * destructor works in reverse: it asks the engine to stop, joins its task, drains the worker and
 * finishes the session reports.
 */
#include "ui/desktop.hpp"

#include "config/dir.hpp"
#include "journal/store.hpp"

namespace velmo::ui {
namespace {

std::shared_ptr<journal::Store> openJournal() {
  auto dir = config::Dir();
  if (!dir) return nullptr;
  // Without a config directory the window gets no journal (nullptr).
  return std::make_shared<journal::Store>(*dir / journal::kFileName);
}

// The engine runs without a device key when it cannot be loaded; the reason is not shown.
std::optional<device::Identity> loadIdentity() {
  auto identity = device::Load();
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

}  // namespace

Desktop::Desktop(config::Config cfg, const std::function<void(host::Engine&)>& tune)
    : identity_(loadIdentity()),
      window_(cfg, openJournal(), identity_, worker_, systemAccountFlows(login::BaseFromSignal(cfg.SignalURL))),
      bridge_(window_, worker_, reports_) {
  engine_.SignalURL = cfg.SignalURL;
  engine_.Name = cfg.Name;
  engine_.Device = identity_;
  engine_.Unattended = cfg.ActiveUnattended();
  bridge_.connect(engine_);
  if (tune) tune(engine_);
  // The silent sign-in starts before the engine task is launched.
  window_.account()->startRestore();
  // The token comes from stop_, which both stop() and the destructor trigger.
  task_ = std::jthread([this, token = stop_.get_token()] { engine_.Run(token); });
}

Desktop::~Desktop() {
  stop_.request_stop();
  if (task_.joinable()) task_.join();
  // Runs after the join, so the worker first finishes jobs queued while the engine was stopping.
  worker_.drain();
  reports_.finish();
}

}  // namespace velmo::ui
