// Link recovery: a link that went "disconnected" or "failed" is repaired with ICE restarts
// offered through the rendezvous server, at most one per spacing, and given up when it is
// not connected again in time.

#include "proto/signal_msg.hpp"
#include "util/log.hpp"
#include "viewer/conn.hpp"

namespace velmo::viewer {

void Conn::onTrouble(bool failed) {
  if (closed()) return;
  if (!reconnecting_.exchange(true) && ev_.OnReconnecting) ev_.OnReconnecting(true);
  {
    std::lock_guard lock(recoverMu_);
    if (!giveup_) {
      giveup_ = std::make_unique<util::Timer>(
          settings_.GiveUpAfter,
          [w = weak_from_this()] {
            if (auto self = w.lock(); self && self->reconnecting_) self->close(reason::NotRecovered);
          },
          stopTasks_.get_token());
    }
  }
  if (failed) {
    tryICERestart();
    return;
  }
  // "disconnected" may heal by itself; a restart only if it has not by then.
  auto check = std::make_unique<util::Timer>(
      settings_.TroubleCheck,
      [w = weak_from_this()] {
        auto self = w.lock();
        if (!self || self->closed()) return;
        if (self->reconnecting_ && self->pc_->ConnectionState() != rtc::PeerState::Connected) self->tryICERestart();
      },
      stopTasks_.get_token());
  std::lock_guard lock(recoverMu_);
  std::erase_if(checks_, [](const auto& t) { return t->finished(); });
  checks_.push_back(std::move(check));
}

void Conn::onConnected() {
  if (closed()) return;
  std::unique_ptr<util::Timer> stopped;
  {
    std::lock_guard lock(recoverMu_);
    stopped = std::move(giveup_);  // a later trouble gets a full delay of its own
  }
  stopped.reset();  // waits for nothing but a timer task on its way out
  if (reconnecting_.exchange(false) && ev_.OnReconnecting) ev_.OnReconnecting(false);
  refreshStats();
}

void Conn::tryICERestart() {
  {
    std::lock_guard lock(recoverMu_);
    const auto now = std::chrono::steady_clock::now();
    // Set before the attempt: a failed attempt counts for the spacing too.
    if (lastRestart_ && now - *lastRestart_ < settings_.RestartSpacing) return;
    lastRestart_ = now;
  }
  auto offer = pc_->CreateOffer({.ICERestart = true});
  if (!offer || !pc_->SetLocalDescription(*offer)) return;
  std::shared_ptr<signal::Client> cl;
  {
    std::lock_guard lock(clMu_);
    cl = cl_;
  }
  if (cl) (void)cl->Send({.Type = std::string(proto::msg::Offer), .SDP = offer->SDP});
  util::logLine("[viewer] ICE restart");
}

// Part of close: no timer of link recovery outlives the connection.
void Conn::stopRecovery() {
  std::unique_ptr<util::Timer> giveup;
  std::vector<std::unique_ptr<util::Timer>> checks;
  {
    std::lock_guard lock(recoverMu_);
    giveup = std::move(giveup_);
    checks = std::move(checks_);
  }
  // Destroyed here, outside the lock: a check under way may still take it.
}

}  // namespace velmo::viewer
