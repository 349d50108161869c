// What a connection does with the host's control messages once it is up, the link checks
// that run beside them, and the points where frames, clipboard, files and link recovery
// attach.

#include <chrono>

#include "proto/channel_msg.hpp"
#include "viewer/conn.hpp"

namespace velmo::viewer {
namespace {

std::int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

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
    // The clipboard permission is applied here once the clipboard is wired to the viewer.
    if (ev_.OnPerms) ev_.OnPerms(*m->Perms);
  }
  // "screen", "cursor" and "displays" are handled with frame reception.
}

// Screen updates are composed once frame reception is built; until then they are dropped.
void Conn::onVideo(std::span<const std::uint8_t>) {}

// Clipboard payloads from the host are applied once the clipboard is wired to the viewer.
void Conn::onClip(std::span<const std::uint8_t>) {}

// Incoming files are received once file transfer is wired to the viewer.
void Conn::onFile(std::span<const std::uint8_t>) {}

void Conn::onConnected() {
  if (closed()) return;
  if (reconnecting_.exchange(false) && ev_.OnReconnecting) ev_.OnReconnecting(false);
  refreshStats();
}

void Conn::onTrouble(bool /*failed*/) {
  if (closed()) return;
  if (!reconnecting_.exchange(true) && ev_.OnReconnecting) ev_.OnReconnecting(true);
  // ICE restarts and the give-up timer of link recovery start here once they are built.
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
