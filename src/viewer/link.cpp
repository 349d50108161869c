// What a connection does with the host's control messages once it is up, the link checks
// that run beside them, and the points where clipboard and files attach.

#include <chrono>

#include "proto/channel_msg.hpp"
#include "viewer/clock.hpp"
#include "viewer/conn.hpp"

namespace velmo::viewer {

void Conn::onCtl(std::span<const std::uint8_t> message) {
  auto m = proto::unmarshalCtl(message);
  if (!m) return;
  if (m->Type == proto::ctl::Bye) {
    close(reason::HostEnded);
  } else if (m->Type == proto::ctl::Pong) {
    if (m->Nonce <= 0) return;
    auto rtt = (unixNanos() - m->Nonce) / 1'000'000;
    rttMs_ = rtt;
    if (ev_.OnStats) ev_.OnStats(relayed_.load(), rtt);
  } else if (m->Type == proto::ctl::Perms) {
    if (!m->Perms) return;
    perms_.store(std::make_shared<const proto::Permissions>(*m->Perms));
    applyClipboardPerm();
    if (ev_.OnPerms) ev_.OnPerms(*m->Perms);
  } else if (m->Type == proto::ctl::Screen) {
    onScreenSize(m->W, m->H);
  } else if (m->Type == proto::ctl::Cursor) {
    if (ev_.OnCursor) ev_.OnCursor(static_cast<int>(m->X), static_cast<int>(m->Y));
  } else if (m->Type == proto::ctl::Displays) {
    if (ev_.OnDisplays) ev_.OnDisplays(m->Displays, m->Disp);
  }
}

void Conn::pingLoop() {
  for (;;) {
    auto r = closedCh_.recvFor(settings_.PingPeriod, stopTasks_.get_token());
    if (r.status != util::RecvStatus::timeout) return;
    sendCtl({.Type = std::string(proto::ctl::Ping), .Nonce = unixNanos()});
  }
}

// Tells the interface early whether the link is relayed.
void Conn::statsCheck() {
  if (closedCh_.recvFor(settings_.StatsDelay, stopTasks_.get_token()).status == util::RecvStatus::timeout) refreshStats();
}

void Conn::refreshStats() {
  auto r = rtc::SelectedPairRelayed(*pc_);
  if (!r.Known) return;
  relayed_ = r.Relayed;
  if (ev_.OnStats) ev_.OnStats(r.Relayed, rttMs_.load());
}

}  // namespace velmo::viewer
