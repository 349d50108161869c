/*
 * FakePeer hands out a FakeChannel for each CreateDataChannel call and keeps them under its mutex,
 * so the test can find a channel by label, set the connection state, count ICE-restart offers and
 * make offers fail. FakeChannel is always open, accepts every send and queues a copy, and drops
 * the handlers registered on it, so nothing arrives by itself. ConnProbe builds a Conn on such a
 * peer, opening its channels and then installing its handlers. The test must call make before the
 * other calls, which feed messages and events straight into the Conn's private handlers on the
 * calling thread.
 */
#pragma once
// A viewer connection on a peer connection of the test's own: channels that record what the
// viewer sends, connection states and offers under the test's control, and direct calls of
// the handlers that the peer connection and the channels would otherwise make.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/peer.hpp"
#include "util/chan.hpp"
#include "viewer/conn.hpp"

namespace velmo::test {

class FakeChannel : public rtc::DataChannel {
 public:
  explicit FakeChannel(std::string label) : label_(std::move(label)) {}

  std::string Label() const override { return label_; }
  rtc::ChannelState State() const override { return rtc::ChannelState::Open; }
  void OnOpen(std::function<void()>) override {}
  void OnMessage(std::function<void(std::span<const std::uint8_t>)>) override {}
  void OnOverflow(std::function<void()>) override {}
  // The bytes are copied into a string; once 4096 are unread, further messages are dropped by
  // trySend while Send still reports success.
  util::Status Send(std::span<const std::uint8_t> message) override {
    sent.trySend(std::string(message.begin(), message.end()));
    return {};
  }
  std::uint64_t BufferedAmount() const override { return 0; }
  void Close() override {}

  // Everything sent, in order.
  util::Chan<std::string> sent{4096};

  // What was sent and not yet taken, without waiting.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    // A zero wait returns at once, so the loop stops at the first result without a value.
    for (auto r = sent.recvFor(std::chrono::seconds(0)); r; r = sent.recvFor(std::chrono::seconds(0)))
      out.push_back(*r.value);
    return out;
  }

 private:
  std::string label_;
};

class FakePeer : public rtc::Peer {
 public:
  void OnICECandidate(std::function<void(std::optional<rtc::CandidateInit>)>) override {}
  void OnConnectionStateChange(std::function<void(rtc::PeerState)>) override {}
  void OnDataChannel(std::function<void(std::shared_ptr<rtc::DataChannel>)>) override {}

  // Each call makes a new channel, kept in creation order; if a label repeats, channel() returns
  // the first one.
  util::Result<std::shared_ptr<rtc::DataChannel>> CreateDataChannel(const std::string& label) override {
    auto ch = std::make_shared<FakeChannel>(label);
    std::lock_guard lock(mu);
    channels.push_back(ch);
    return ch;
  }

  util::Result<rtc::SessionDescription> CreateOffer(rtc::OfferOptions options) override {
    std::lock_guard lock(mu);
    // An ICE-restart request is counted even when failOffers makes the offer fail.
    if (options.ICERestart) ++restartOffers;
    if (failOffers) return util::fail("offer refused");
    return rtc::SessionDescription{rtc::SDPType::Offer, "v=0"};
  }
  util::Result<rtc::SessionDescription> CreateAnswer() override { return util::fail("not used"); }
  // Descriptions are not stored, so LocalDescription and RemoteDescription report none even after
  // a set.
  util::Status SetLocalDescription(const rtc::SessionDescription&) override { return {}; }
  util::Status SetRemoteDescription(const rtc::SessionDescription&) override { return {}; }
  std::optional<rtc::SessionDescription> LocalDescription() const override { return std::nullopt; }
  std::optional<rtc::SessionDescription> RemoteDescription() const override { return std::nullopt; }
  util::Status AddICECandidate(const rtc::CandidateInit&) override { return {}; }
  std::optional<rtc::CandidatePairTypes> SelectedCandidatePair() const override { return std::nullopt; }

  rtc::PeerState ConnectionState() const override {
    std::lock_guard lock(mu);
    return state;
  }
  void Close() override {}

  void setState(rtc::PeerState s) {
    std::lock_guard lock(mu);
    state = s;
  }
  int restarts() const {
    std::lock_guard lock(mu);
    return restartOffers;
  }
  std::shared_ptr<FakeChannel> channel(std::string_view label) const {
    std::lock_guard lock(mu);
    for (const auto& ch : channels)
      if (ch->Label() == label) return ch;
    return nullptr;
  }

  // Guards channels, state and restartOffers against the Conn's threads; the fields are public, so
  // direct writes bypass it.
  mutable std::mutex mu;
  std::vector<std::shared_ptr<FakeChannel>> channels;
  rtc::PeerState state = rtc::PeerState::Connected;
  int restartOffers = 0;
  bool failOffers = false;
};

}  // namespace velmo::test

namespace velmo::viewer {

// The test seam that Conn befriends.
struct ConnProbe {
  static std::shared_ptr<Conn> make(std::shared_ptr<rtc::Peer> pc, Events ev, proto::Permissions perms,
                                    Settings settings = {}) {
    auto conn = std::make_shared<Conn>(Conn::Token{}, std::move(pc), std::move(ev), perms, std::move(settings));
    // nullptr when the channels cannot be opened; handlers are installed only after the channels
    // exist.
    if (!conn->openChannels()) return nullptr;
    conn->installHandlers();
    return conn;
  }
  // These static calls run the private handlers directly on the caller's thread, in place of the
  // peer and its channels.
  static void video(Conn& c, std::span<const std::uint8_t> m) { c.onVideo(m); }
  static void ctl(Conn& c, std::string_view m) {
    c.onCtl(std::span(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()));
  }
  static void connected(Conn& c) { c.onConnected(); }
  static void trouble(Conn& c, bool failed) { c.onTrouble(failed); }
  static void refresh(Conn& c) { c.requestRefresh(); }
  // Hands the size of every "video" message to `count` before the connection handles it.
  static void tapVideo(Conn& c, std::function<void(std::size_t)> count) {
    watchVideo(c, [count = std::move(count)](std::span<const std::uint8_t> m) { count(m.size()); });
  }
  // Hands every "video" message to `see` before the connection handles it.
  static void watchVideo(Conn& c, std::function<void(std::span<const std::uint8_t>)> see) {
    // Replaces the video channel's message handler; a weak pointer keeps the handler from holding
    // the Conn alive, and once the Conn is gone `see` still runs but onVideo is skipped.
    c.video_->OnMessage([w = c.weak_from_this(), see = std::move(see)](std::span<const std::uint8_t> m) {
      see(m);
      if (auto self = w.lock()) self->onVideo(m);
    });
  }
};

}  // namespace velmo::viewer
