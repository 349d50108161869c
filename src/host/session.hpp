#pragma once
// One accepted connection, from the engine's acceptance until it ends: the peer connection
// the viewer offers, its five data channels, link supervision while the viewer repairs the
// link, the control messages it answers and the permissions the local user changes.
//
// Made only by the engine; OnSessionStart hands it to the interface, which may keep it as
// long as it likes. A session ends only through its engine, exactly once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "capture/display.hpp"
#include "capture/image.hpp"
#include "device/identity.hpp"
#include "clip/session_sync.hpp"
#include "coding/codings.hpp"
#include "filexfer/incoming.hpp"
#include "filexfer/outgoing.hpp"
#include "journal/entry.hpp"
#include "proto/channel_msg.hpp"
#include "proto/signal_msg.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/peer.hpp"
#include "util/chan.hpp"
#include "util/error.hpp"

namespace velmo::signal {
class Client;
}
namespace velmo::util {
class Timer;
}

namespace velmo::host {

class Engine;
class EngineRef;

class Session : public std::enable_shared_from_this<Session> {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The requester's name.
  std::string PeerName() const { return peerName_; }
  // A copy of the permissions in force.
  proto::Permissions Perms() const { return *perms_.load(); }

  // The local user changes one permission; the viewer is told the new set.
  void SetControl(bool on);
  void SetClipboard(bool on);
  void SetFiles(bool on);

  // Sends a file to the viewer on a task of its own; `done` is called exactly once, also when
  // the transfer cannot start (files not permitted, no file channel, a transfer running).
  // Ending the session, or `cancel`, stops the transfer.
  void SendFile(std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done,
                std::stop_token cancel = {});

  // Ends this session through the engine ("завершена пользователем").
  void Close();

 private:
  friend class Engine;
  struct Private {};

 public:
  Session(Private, Engine& engine, std::shared_ptr<EngineRef> ref, std::shared_ptr<signal::Client> cl,
          std::string name, std::vector<capture::Display> displays, proto::Permissions perms,
          std::optional<device::Identity> prover);

 private:
  static std::shared_ptr<Session> newSession(Engine& engine, std::shared_ptr<signal::Client> cl,
                                             std::string name, std::vector<capture::Display> displays,
                                             proto::Permissions perms, std::optional<device::Identity> prover);

  // --- for the engine ---
  util::Status handleOffer(const std::string& sdp, const std::vector<proto::ICEServer>& iceServers);
  void addCandidate(const std::string& text);
  void shutdown();
  bool established() const { return established_.load(); }
  std::optional<journal::Time> startedAt() const;
  bool relayedSeen() const { return relayedSeen_.load(); }

  // --- link ---
  util::Status acceptOffer(const std::string& sdp, const std::vector<proto::ICEServer>& iceServers);
  util::Status renegotiate(const std::string& sdp);
  util::Status answer(rtc::Peer& pc, const std::string& offerSDP);
  void flushCandidates();
  void addNow(rtc::Peer& pc, const std::string& text);
  void wireChannel(const std::shared_ptr<rtc::DataChannel>& ch);
  void onChannelOpen();
  void onState(rtc::PeerState state);
  void start();
  void onLinkUp();
  void onLinkTrouble();
  void reportLink();
  bool ended() const { return stop_.stop_requested(); }

  // --- control channel ---
  void handleCtl(std::span<const std::uint8_t> message);
  void sendCtl(const proto::CtlMsg& m);
  void sendPerms();
  void replacePerms(bool proto::Permissions::*flag, bool on);

  // --- screen (capture loop) ---
  void startCapture();
  void captureLoop(std::stop_token stop);
  util::Result<capture::Image> grab();
  void setQuality(std::int64_t q, std::int64_t sc);
  void switchDisplay(std::int64_t index);
  void sendDisplays();
  int effScale() const;

  // --- input ---
  void startInput();
  void handleInput(std::span<const std::uint8_t> message);
  void inputPump(std::stop_token stop);
  void applyInput(const proto::InputMsg& m, std::stop_token stop);
  void sendSAS();
  void releaseHeldInput();
  void dropQueuedInput();
  // Drops what is queued, waits for the message being applied, then releases held input.
  void releaseAfterQueuedInput();

  // --- clipboard and files ---
  void applyClipboardPerm();
  void onClip(std::span<const std::uint8_t> message);
  void onFile(std::span<const std::uint8_t> message);
  void fileReceived(const std::string& name, const std::string& path, std::optional<util::Error> error);
  clip::SessionSync clip_;
  filexfer::Outgoing outgoing_;
  filexfer::Incoming incoming_{[this](const std::string& name, const std::string& path,
                                      std::optional<util::Error> error) { fileReceived(name, path, std::move(error)); }};

  Engine& e_;
  const std::shared_ptr<EngineRef> ref_;  // every call into the engine goes through it
  const std::shared_ptr<signal::Client> cl_;
  const std::string peerName_;
  // Signs each answer so the viewer can tell it reached the computer it dialled; none for a
  // host without a key, or one the server gave another ID.
  const std::optional<device::Identity> prover_;
  const std::vector<capture::Display> displays_;
  std::atomic<std::shared_ptr<const capture::Display>> display_;
  std::atomic<std::shared_ptr<const proto::Permissions>> perms_;
  std::atomic<bool> established_ = false;
  std::atomic<bool> needFull_ = false;
  std::stop_source stop_;  // the session's lifetime; requested by shutdown

  mutable std::mutex pcMu_;  // guards pc_, the channels and pendCand_
  std::shared_ptr<rtc::Peer> pc_;
  std::shared_ptr<rtc::DataChannel> video_, inputCh_, control_, clipCh_, fileCh_;
  std::vector<std::string> pendCand_;

  std::atomic<std::int32_t> openCount_ = 0;
  std::once_flag closeOnce_;
  std::atomic<bool> reconnecting_ = false;

  std::mutex recoverMu_;  // guards giveup_
  std::unique_ptr<util::Timer> giveup_;

  // What the viewer announced in "caps", as bits; read by the capture loop at each tick.
  static constexpr unsigned kCapAck = 1, kCapSize = 2;
  std::atomic<unsigned> viewerCaps_ = 0;
  // The codings beyond JPEG tiles that the viewer announced there; none until it does.
  std::atomic<std::shared_ptr<const coding::Codings>> codings_ = std::make_shared<const coding::Codings>();
  // The viewer's frame acknowledgements, from the control channel to the capture loop.
  struct FrameAck {
    std::uint32_t frame;
    std::chrono::steady_clock::time_point at;
  };
  util::Chan<FrameAck> acks_{256};

  std::atomic<std::int32_t> quality_ = 0;
  std::atomic<std::int32_t> scalePct_ = 100;
  std::atomic<bool> autoQuality_ = false;

  std::atomic<std::int64_t> startedNs_ = 0;  // Unix nanoseconds; 0 until start
  std::atomic<bool> relayedSeen_ = false;
  util::Chan<proto::InputMsg> inputQ_{512};
  std::mutex applyMu_;  // held by the input pump while it applies one message

  // Held through start() and taken by shutdown() to mark the end, so that the interface hears
  // of the start before the end, or of neither. Recursive: the start's callback may close.
  std::recursive_mutex lifeMu_;
  std::mutex qualityMu_;  // orders the viewer's quality choice against the automatic scale

  std::mutex tasksMu_;  // guards the tasks that start() launches and shutdown() joins
  std::unique_ptr<util::Timer> linkReport_;
  std::jthread captureTask_;
  std::jthread inputTask_;
};

}  // namespace velmo::host
