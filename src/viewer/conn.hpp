#pragma once
// One outgoing session: the request through the rendezvous server, the host's consent (with
// the unattended-password challenge), the peer connection with its five channels, and the
// single way the connection ends.
//
// The viewer always makes the offer and creates every channel; the host only answers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proto/signal_msg.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/peer.hpp"
#include "signal/client.hpp"
#include "util/chan.hpp"
#include "util/error.hpp"
#include "viewer/events.hpp"

namespace velmo::viewer {

// Returned by Connect unchanged, so that callers can compare against them.
inline const util::Error ErrBusy{"хост занят другой сессией"};
inline const util::Error ErrRejected{"хост отклонил подключение"};
inline const util::Error ErrNotFound{"хост с таким ID не в сети"};
// What Connect returns when its stop token fires.
inline const util::Error ErrCancelled{"отменено"};

// Close reasons.
namespace reason {
inline constexpr std::string_view ClosedByUser = "закрыто пользователем";
inline constexpr std::string_view P2PTimeout = "таймаут установки P2P";
inline constexpr std::string_view Cancelled = "отменено";
inline constexpr std::string_view PeerClosed = "соединение закрыто";
inline constexpr std::string_view HostEnded = "хост завершил сессию";
}  // namespace reason

struct Settings {
  // One timer for the whole wait for the host's answer; a challenge does not restart it.
  std::chrono::steady_clock::duration ConsentTimeout = std::chrono::seconds(90);
  // From the offer until the "control" channel opens.
  std::chrono::steady_clock::duration P2PTimeout = std::chrono::seconds(30);
  // After readiness, when the selected candidate pair is first examined.
  std::chrono::steady_clock::duration StatsDelay = std::chrono::milliseconds(1500);
  std::chrono::steady_clock::duration PingPeriod = std::chrono::seconds(2);
  // When set, used instead of the ICE servers the rendezvous server hands out (tests and
  // benchmarks that must not look up the public STUN server).
  std::optional<std::vector<proto::ICEServer>> ICEServers;
  signal::ClientSettings Signal;
};

class Conn;

// Blocks until the connection is ready or has failed. `stop` cancels the set-up only, not
// the connection once made. `password` is the unattended password, empty when none.
util::Result<std::shared_ptr<Conn>> Connect(std::stop_token stop, std::string_view signalURL, std::string_view hostID,
                                            std::string_view name, std::string_view password, Events ev,
                                            Settings settings = {});

class Conn : public std::enable_shared_from_this<Conn> {
  // Only Connect makes a Conn.
  struct Token {};
  friend util::Result<std::shared_ptr<Conn>> Connect(std::stop_token, std::string_view, std::string_view,
                                                     std::string_view, std::string_view, Events, Settings);

 public:
  Conn(Token, std::shared_ptr<rtc::Peer> pc, Events ev, proto::Permissions perms, Settings settings);
  // Closes the connection (reason "закрыто пользователем") if nobody did before.
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A copy of the permissions in force now.
  proto::Permissions Perms() const;

  // Ends the session at the user's request.
  void Close();

 private:
  util::Status openChannels();
  void installHandlers();
  util::Status sendOffer(signal::Client& cl);
  void startReader(std::shared_ptr<signal::Client> cl);
  void becomeReady(std::shared_ptr<signal::Client> cl, proto::Permissions granted);

  // The single way a connection ends; the body runs once, whoever calls first.
  void close(std::string_view why);
  bool closed() const { return closedCh_.closed(); }

  void readSignals(const std::shared_ptr<signal::Client>& cl);
  void onVideo(std::span<const std::uint8_t> message);
  void onCtl(std::span<const std::uint8_t> message);
  void onClip(std::span<const std::uint8_t> message);
  void onFile(std::span<const std::uint8_t> message);
  void onConnected();
  void onTrouble(bool failed);
  void pingLoop();
  void statsCheck();
  void refreshStats();
  void sendCtl(const proto::CtlMsg& m);

  const Settings settings_;
  std::shared_ptr<rtc::Peer> pc_;
  std::shared_ptr<rtc::DataChannel> video_;
  std::shared_ptr<rtc::DataChannel> inputCh_;
  std::shared_ptr<rtc::DataChannel> control_;
  std::shared_ptr<rtc::DataChannel> clipCh_;
  std::shared_ptr<rtc::DataChannel> fileCh_;
  const Events ev_;

  // Set once the connection is ready; from then on close() closes it.
  mutable std::mutex clMu_;
  std::shared_ptr<signal::Client> cl_;

  std::atomic<std::shared_ptr<const proto::Permissions>> perms_;
  std::atomic<bool> relayed_ = false;
  std::atomic<bool> reconnecting_ = false;
  std::atomic<std::int64_t> rttMs_ = 0;

  util::Chan<char> closedCh_{1};
  std::atomic<bool> closeOnce_ = false;

  // Tasks of the connection. They hold no reference to it and end when close() fires
  // stopTasks_; the destructor joins them.
  std::stop_source stopTasks_;
  std::thread reader_;
  std::thread pinger_;
  std::thread stats_;
};

}  // namespace velmo::viewer
