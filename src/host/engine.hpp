#pragma once
// The host engine: keeps this computer registered with the rendezvous server, decides on
// incoming connection requests (unattended password or the local user's consent) and owns
// the one host session at a time.
//
// Fill in the settings and callbacks, then call Run on a task of its own; change nothing
// afterwards. Every callback is optional and runs on whatever thread caused the event (the
// engine's signalling task, a session task, a WebRTC event thread, a timer, or the thread
// that called Respond or a session's Close): a receiver that touches its interface hands the
// work to its interface thread itself. A callback must not destroy the engine.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "access/policy.hpp"
#include "capture/display.hpp"
#include "capture/image.hpp"
#include "clip/clipboard.hpp"
#include "device/identity.hpp"
#include "input/injector.hpp"
#include "journal/entry.hpp"
#include "proto/signal_msg.hpp"
#include "util/error.hpp"

namespace velmo::signal {
class Client;
}
namespace velmo::util {
class Timer;
}

namespace velmo::host {

class Session;
class EngineRef;

// A request that needs the local user's decision, handed to OnConsent.
struct ConsentRequest {
  std::string FromName;  // the requester's name, or "аноним" when it sent none
  // The decision; only the first call acts. Any thread, any time later (also after the
  // engine is gone, when it does nothing).
  std::function<void(bool accepted, proto::Permissions perms)> Respond;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- settings ---
  std::string SignalURL;                           // the rendezvous server's WebSocket URL
  std::string Name;                                // this computer's name, sent at registration
  std::shared_ptr<input::Injector> Injector;       // none: the system's injector, made on first use
  std::optional<device::Identity> Device;          // none: no device key, no wanted ID
  std::optional<access::Policy> Unattended;        // none: every request goes to the local user
  std::function<util::Result<capture::Image>()> Capture;  // replaces display capture when set
  std::vector<capture::Display> Displays;          // empty: enumerated at each accepted request
  std::function<util::Status()> SendSAS;           // replaces the system's Ctrl+Alt+Del when set
  std::shared_ptr<clip::Clipboard> Clipboard;      // none: the system clipboard

  // --- callbacks ---
  std::function<void(const std::string& id)> OnID;
  std::function<void(const std::string& text)> OnStatus;
  std::function<void(ConsentRequest request)> OnConsent;
  std::function<void(std::shared_ptr<Session> session)> OnSessionStart;
  std::function<void()> OnSessionEnd;
  std::function<void(bool relayed, bool reconnecting)> OnLink;
  std::function<void(const std::string& name, const std::string& path, const util::Status& result)> OnFileReceived;
  std::function<void(const journal::Entry& entry)> OnSessionRecord;

  std::chrono::steady_clock::duration FrameInterval{};  // 0 or less: 50 ms
  int JPEGQuality = 0;                                  // 0 or less: 70

  // --- timings; tests shorten them ---
  std::chrono::steady_clock::duration RedialDelay = std::chrono::seconds(3);
  std::chrono::steady_clock::duration LinkReportDelay = std::chrono::milliseconds(1500);
  std::chrono::steady_clock::duration GiveUpDelay = std::chrono::seconds(45);
  // A request left unanswered holds the server's pairing, and every other viewer hears "busy":
  // an unanswered challenge and a consent request nobody decided are refused after these.
  std::chrono::steady_clock::duration ChallengeTimeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration ConsentTimeout = std::chrono::seconds(65);

  // Runs until `stop` fires, then ends the current session with "приложение закрывается".
  // Call once.
  void Run(std::stop_token stop);

 private:
  friend class Session;

  util::Status runOnce(std::stop_token stop);
  void handle(const std::shared_ptr<signal::Client>& cl, const proto::SignalMsg& m);
  void onConnectRequest(const std::shared_ptr<signal::Client>& cl, const proto::SignalMsg& m);
  void onChallengeResponse(const std::shared_ptr<signal::Client>& cl, const proto::SignalMsg& m);
  void askConsent(const std::shared_ptr<signal::Client>& cl, const std::string& name);
  // `gen` is the request's generation: a decision for a request that is no longer the
  // latest one on a live connection makes no session.
  void consentDecision(const std::shared_ptr<signal::Client>& cl, const std::string& name, bool accepted,
                       proto::Permissions perms, std::uint64_t gen);
  // Arms the expiry of the pending request: `refuse` runs after `delay` and checks itself
  // whether the request is still undecided. A newer request's expiry replaces it.
  void expireRequest(std::chrono::steady_clock::duration delay, std::function<void()> refuse);
  // Voids what was asked through `cl` and ends a session that still needed it for its set-up.
  void connectionLost(const signal::Client& cl);
  // Ends the current session; with `only`, just when that session is the current one.
  void endSession(const std::string& reason, const Session* only = nullptr);
  std::shared_ptr<Session> current() const;
  void status(const std::string& text);
  input::Injector& injector();

  std::shared_ptr<EngineRef> ref_;

  // The device key when the server registered this computer under the key's own ID: only
  // then can a session prove to its viewer that it is the computer the viewer dialled.
  std::optional<device::Identity> prover() const;

  mutable std::mutex mu_;  // guards sess_ and registeredID_
  std::shared_ptr<Session> sess_;
  std::string registeredID_;

  std::once_flag injOnce_;
  std::shared_ptr<input::Injector> defaultInjector_;

  // Counts connect-requests and departures: a consent answer given after its requester left
  // would otherwise reach, and unpair, whichever viewer the server pairs next.
  std::atomic<std::uint64_t> requestGen_ = 0;

  std::mutex chMu_;  // guards the pending challenge and the request's expiry timer
  std::optional<access::Bytes> pendingNonce_;
  std::string pendingName_;
  std::unique_ptr<util::Timer> requestExpiry_;
};

// Status texts.
namespace status {
inline constexpr const char* Ready = "готов к подключениям";
inline constexpr const char* NoServer = "нет связи с сервером — повтор через 3 с";
inline constexpr const char* Refused = "подключение отклонено";
std::string waiting(const std::string& name);  // "ожидание P2P-соединения от «name»…"
std::string active(const std::string& name);   // "сессия с «name» активна"
std::string ended(const std::string& reason);  // "сессия завершена: reason"
}  // namespace status

// Why a session ended.
namespace reason {
inline constexpr const char* AppClosing = "приложение закрывается";
inline constexpr const char* SetupFailed = "ошибка установки соединения";
inline constexpr const char* PeerAbandoned = "вторая сторона прервала установку";
inline constexpr const char* NotRecovered = "соединение не восстановилось";
inline constexpr const char* ConnClosed = "соединение закрыто";
inline constexpr const char* PeerBye = "сессию завершила вторая сторона";
inline constexpr const char* ByUser = "завершена пользователем";
inline constexpr const char* Flooded = "зритель прислал больше данных, чем успевают обработать";
}  // namespace reason

}  // namespace velmo::host
