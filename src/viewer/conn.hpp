#pragma once
// One outgoing session: the request through the rendezvous server, the host's consent (with
// the unattended-password challenge), the peer connection with its five channels, and the
// single way the connection ends.
//
// The viewer always makes the offer and creates every channel; the host only answers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clip/session_sync.hpp"
#include "filexfer/incoming.hpp"
#include "filexfer/outgoing.hpp"
#include "proto/channel_msg.hpp"
#include "proto/coded_rect.hpp"
#include "proto/signal_msg.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/peer.hpp"
#include "signal/client.hpp"
#include "util/chan.hpp"
#include "util/error.hpp"
#include "viewer/events.hpp"
#include "viewer/screen.hpp"
#include "viewer/frames.hpp"
#include "util/timer.hpp"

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
inline constexpr std::string_view NotRecovered = "соединение не восстановилось";
inline constexpr std::string_view ScreenTooLarge = "экран хоста слишком велик";
inline constexpr std::string_view Flooded = "хост прислал больше данных, чем успевают обработать";
inline constexpr std::string_view HostNotProven = "хост не подтвердил, что это компьютер с этим ID";
}  // namespace reason

struct Settings {
  // One timer for the whole wait for the host's answer; a challenge does not restart it.
  std::chrono::steady_clock::duration ConsentTimeout = std::chrono::seconds(90);
  // From the offer until the "control" channel opens.
  std::chrono::steady_clock::duration P2PTimeout = std::chrono::seconds(30);
  // After readiness, when the selected candidate pair is first examined.
  std::chrono::steady_clock::duration StatsDelay = std::chrono::milliseconds(1500);
  std::chrono::steady_clock::duration PingPeriod = std::chrono::seconds(2);
  // At most one refresh request per spacing.
  std::chrono::steady_clock::duration RefreshSpacing = std::chrono::seconds(1);
  // Pointer moves closer together than this are dropped.
  std::chrono::steady_clock::duration MoveSpacing = std::chrono::milliseconds(8);
  // Link recovery: a "disconnected" link not healed after TroubleCheck gets an ICE restart;
  // restarts are at least RestartSpacing apart; the session ends GiveUpAfter the first
  // trouble unless the link is connected again.
  std::chrono::steady_clock::duration TroubleCheck = std::chrono::seconds(6);
  std::chrono::steady_clock::duration RestartSpacing = std::chrono::seconds(8);
  std::chrono::steady_clock::duration GiveUpAfter = std::chrono::seconds(40);
  // When set, used instead of the ICE servers the rendezvous server hands out (tests and
  // benchmarks that must not look up the public STUN server).
  std::optional<std::vector<proto::ICEServer>> ICEServers;
  signal::ClientSettings Signal;
  // None: the system clipboard.
  std::shared_ptr<clip::Clipboard> Clipboard;
  // The codings beyond JPEG tiles announced to the host (the names of proto/coded_rect.hpp);
  // empty, the host sends JPEG tiles only, as to a viewer that knows nothing else. Video is
  // not announced by default yet: at 1080p it costs the host about three times x11vnc's CPU
  // per frame and, on this two-core machine, fewer frames per second at 10 Mbit/s than JPEG
  // tiles at automatic quality; lossless few-colour rectangles are a clear gain.
  std::vector<std::string> Codings = {std::string(proto::coding::Palette)};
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
  // Closes the connection (reason "закрыто пользователем") if nobody did before. When the
  // last reference goes while one of the connection's handlers runs, that happens a moment
  // later on the handler's thread; call Close first when the callbacks' targets are about to
  // go away.
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A copy of the permissions in force now.
  proto::Permissions Perms() const;

  // Ends the session at the user's request.
  void Close();

  // --- screen and control; each does nothing while the "control" channel does not exist ---
  // Asks the host to capture another display, by its position in the last display list.
  void SetDisplay(std::int64_t index);
  // q: -1 automatic, 1 to 100 a fixed JPEG quality; sc: scale in percent (25 to 100).
  void SetQuality(std::int64_t q, std::int64_t sc);
  // Asks the host for the secure attention sequence (Ctrl+Alt+Del).
  void SendCAD();

  // --- input, sent only while the host grants control; any thread ---
  // Coordinates are pixels of the composed screen. Moves are rate-limited.
  void MouseMove(std::int64_t x, std::int64_t y);
  // Button 0 left, 1 right, 2 middle; the pointer is moved to (x, y) first.
  void MouseButton(int button, bool down, std::int64_t x, std::int64_t y);
  void Wheel(std::int64_t dx, std::int64_t dy);
  void Key(std::string_view key, bool down);
  // An empty text sends nothing.
  void Text(std::string_view text);
  // Presses the keys in order, then releases them in reverse order ("LeftAlt", "Tab").
  void SendCombo(const std::vector<std::string>& keys);

  // --- files ---
  // Sends a file to the host on a task of its own; `done` is called exactly once, also when
  // the transfer cannot start (files not permitted, no file channel, a transfer running).
  // Closing the connection, or `cancel`, stops the transfer.
  void SendFile(std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done,
                std::stop_token cancel = {});

 private:
  util::Status openChannels();
  void installHandlers();
  util::Status sendOffer(signal::Client& cl);
  // `ready` hears "" once the control channel opens, or why the set-up was given up.
  void startReader(std::shared_ptr<signal::Client> cl, std::string hostID,
                   std::shared_ptr<util::Chan<std::string>> ready);
  void becomeReady(std::shared_ptr<signal::Client> cl, proto::Permissions granted);

  // The single way a connection ends; the body runs once, whoever calls first.
  void close(std::string_view why);
  bool closed() const { return closedCh_.closed(); }

  void readSignals(const std::shared_ptr<signal::Client>& cl, const std::string& hostID,
                   const std::shared_ptr<util::Chan<std::string>>& ready);
  bool answerIsFromHost(const proto::SignalMsg& answer, const std::string& hostID);
  void onVideo(std::span<const std::uint8_t> message);
  void onCtl(std::span<const std::uint8_t> message);
  void onConnected();
  void onTrouble(bool failed);
  void tryICERestart();
  void stopRecovery();
  void requestRefresh();
  // "screen" on "control"; ignored once sizes come on "video".
  void onScreenSize(std::int64_t width, std::int64_t height);
  void applyScreenSize(std::int64_t width, std::int64_t height, bool inOrder);
  // Tells the host what this viewer handles beyond the base protocol.
  void announceCaps();
  void sendInput(const proto::InputMsg& m);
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
  bool hostProven_ = false;  // the signalling reader's alone
  std::atomic<bool> relayed_ = false;
  std::atomic<bool> reconnecting_ = false;
  std::atomic<std::int64_t> rttMs_ = 0;

  // The composed screen; none until the first "screen" message, replaced whole on a new size.
  std::atomic<std::shared_ptr<Screen>> buf_;
  // Monotonic nanoseconds of the last refresh request and pointer move; 0 for never.
  std::atomic<std::int64_t> lastRefresh_ = 0;
  std::atomic<std::int64_t> lastMove_ = 0;
  // Used by onVideo alone, which handles one message at a time.
  const std::unique_ptr<VideoDecoders> decoders_ = std::make_unique<VideoDecoders>();
  // Set by onVideo once the host sends frame sizes in order with the frames.
  std::atomic<bool> sizeOnVideo_ = false;

  std::mutex recoverMu_;  // guards giveup_, checks_ and lastRestart_
  std::unique_ptr<util::Timer> giveup_;
  std::vector<std::unique_ptr<util::Timer>> checks_;  // re-checks of a "disconnected" link
  std::optional<std::chrono::steady_clock::time_point> lastRestart_;

  util::Chan<char> closedCh_{1};
  std::atomic<bool> closeOnce_ = false;

  // Tasks of the connection. They hold no reference to it and end when close() fires
  // stopTasks_; the destructor joins them.
  std::stop_source stopTasks_;
  std::thread reader_;
  std::thread pinger_;
  std::thread stats_;

  // --- clipboard and files ---
  void applyClipboardPerm();
  void onClip(std::span<const std::uint8_t> message);
  void onFile(std::span<const std::uint8_t> message);
  clip::SessionSync clip_;
  filexfer::Outgoing outgoing_;
  filexfer::Incoming incoming_{[this](const std::string& name, const std::string& path,
                                      std::optional<util::Error> error) {
    if (ev_.OnFileReceived) ev_.OnFileReceived(name, path, std::move(error));
  }};

  // Tests drive the handlers directly, with a peer connection of their own.
  friend struct ConnProbe;
};

}  // namespace velmo::viewer
