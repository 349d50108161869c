#include "host/engine.hpp"

#include <atomic>

#include "capture/display.hpp"
#include "device/proof.hpp"
#include "host/engine_ref.hpp"
#include "host/session.hpp"
#include "util/timer.hpp"
#include "signal/client.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/unix_time.hpp"

namespace velmo::host {

namespace status {
std::string waiting(const std::string& name) { return "ожидание P2P-соединения от «" + name + "»…"; }
std::string active(const std::string& name) { return "сессия с «" + name + "» активна"; }
std::string ended(const std::string& reason) { return "сессия завершена: " + reason; }
}  // namespace status

namespace {

constexpr const char* kAnonymous = "аноним";

void sendIgnoringErrors(signal::Client& cl, const proto::SignalMsg& m) { (void)cl.Send(m); }

proto::SignalMsg response() { return {.Type = std::string(proto::msg::ConnectResponse)}; }

proto::SignalMsg busy() {
  auto m = response();
  m.Reason = "busy";
  return m;
}

}  // namespace

Engine::Engine() : ref_(std::make_shared<EngineRef>(this)) {}

Engine::~Engine() {
  ref_->cut();
  std::lock_guard lock(chMu_);
  requestExpiry_.reset();  // its action finds the engine gone
}

void Engine::Run(std::stop_token stop) {
  for (;;) {
    auto result = runOnce(stop);
    if (stop.stop_requested()) break;
    if (!result) {
      util::logf("[host] signaling: {}", result.error().message);
      status(status::NoServer);
    }
    if (!util::sleepFor(RedialDelay, stop)) break;
  }
  endSession(reason::AppClosing);
}

util::Status Engine::runOnce(std::stop_token stop) {
  auto dialed = signal::Client::Dial(SignalURL);
  if (!dialed) return util::fail(dialed.error());
  std::shared_ptr<signal::Client> cl = *dialed;
  struct CloseOnExit {
    signal::Client& cl;
    ~CloseOnExit() { cl.Close(); }
  } closeOnExit{*cl};

  proto::SignalMsg reg{.Type = std::string(proto::msg::Register), .Name = Name};
  if (Device) {
    reg.DeviceKey = Device->Key();
    reg.DesiredID = Device->ConnectionID();
    // Without the proof that it holds the key, the server gives a random ID.
    reg.KeyTime = util::unixSeconds();
    reg.KeyProof = device::registrationProof(*Device, reg.KeyTime);
  }
  if (auto sent = cl->Send(reg); !sent) return sent;

  struct LostOnExit {
    Engine& e;
    signal::Client& cl;
    ~LostOnExit() { e.connectionLost(cl); }
  } lostOnExit{*this, *cl};

  for (;;) {
    auto r = cl->In().recv(stop);
    if (r.status == util::RecvStatus::stopped) return {};
    if (!r) return util::fail("соединение с сервером разорвано");
    handle(cl, *r.value);
  }
}

void Engine::connectionLost(const signal::Client& cl) {
  // Nothing asked through this connection can be answered any more: a decision given now
  // would make a session nobody can reach, and the host would be busy for good.
  ++requestGen_;
  std::unique_ptr<util::Timer> expiry;
  {
    std::lock_guard lock(chMu_);
    pendingNonce_.reset();
    expiry = std::move(requestExpiry_);
  }
  expiry.reset();
  // An established session goes on over its peer connection; one still being set up needs
  // this connection for its offer and candidates.
  auto s = current();
  if (s && !s->established() && s->cl_.get() == &cl) endSession(reason::SetupFailed, s.get());
}

std::optional<device::Identity> Engine::prover() const {
  std::lock_guard lock(mu_);
  if (Device && registeredID_ == Device->ConnectionID()) return Device;
  return std::nullopt;
}

void Engine::expireRequest(std::chrono::steady_clock::duration delay, std::function<void()> refuse) {
  auto timer = std::make_unique<util::Timer>(delay, std::move(refuse));
  std::unique_ptr<util::Timer> replaced;
  {
    std::lock_guard lock(chMu_);
    replaced = std::exchange(requestExpiry_, std::move(timer));
  }
  replaced.reset();  // outside the lock: a firing timer takes it
}

void Engine::handle(const std::shared_ptr<signal::Client>& cl, const proto::SignalMsg& m) {
  if (m.Type == proto::msg::Registered) {
    {
      std::lock_guard lock(mu_);
      registeredID_ = m.HostID;
    }
    if (OnID) OnID(m.HostID);
    status(status::Ready);
  } else if (m.Type == proto::msg::Error) {
    util::logf("[host] сервер: {}", m.Reason);
  } else if (m.Type == proto::msg::ConnectRequest) {
    onConnectRequest(cl, m);
  } else if (m.Type == proto::msg::ChallengeResp) {
    onChallengeResponse(cl, m);
  } else if (m.Type == proto::msg::Offer) {
    auto s = current();
    if (!s) return;
    if (auto ok = s->handleOffer(m.SDP, m.ICEServers); !ok) {
      util::logf("[host] offer: {}", ok.error().message);
      if (!s->established()) endSession(reason::SetupFailed, s.get());
    }
  } else if (m.Type == proto::msg::Candidate) {
    if (auto s = current()) s->addCandidate(m.Candidate);
  } else if (m.Type == proto::msg::PeerLeft) {
    ++requestGen_;
    // An established session is left to its link supervision.
    auto s = current();
    if (s && !s->established()) endSession(reason::PeerAbandoned, s.get());
  }
}

void Engine::onConnectRequest(const std::shared_ptr<signal::Client>& cl, const proto::SignalMsg& m) {
  ++requestGen_;
  if (current()) {
    sendIgnoringErrors(*cl, busy());
    return;
  }
  std::string name = m.Name.empty() ? kAnonymous : m.Name;
  if (!Unattended) {
    askConsent(cl, name);
    return;
  }
  auto nonce = access::Nonce();
  {
    std::lock_guard lock(chMu_);
    pendingNonce_ = nonce;
    pendingName_ = name;
  }
  // A requester that never answers would hold the pairing: its challenge lapses.
  expireRequest(ChallengeTimeout, [ref = ref_, cl, nonce, gen = requestGen_.load()] {
    ref->with([&](Engine& e) {
      {
        std::lock_guard lock(e.chMu_);
        if (e.requestGen_ != gen || e.pendingNonce_ != nonce) return;
        e.pendingNonce_.reset();
      }
      util::logLine("[host] запрос без ответа на проверку пароля отклонён");
      sendIgnoringErrors(*cl, response());
    });
  });
  sendIgnoringErrors(*cl, {.Type = std::string(proto::msg::Challenge),
                           .Salt = util::base64Encode(Unattended->Salt),
                           .Nonce = util::base64Encode(nonce)});
}

void Engine::onChallengeResponse(const std::shared_ptr<signal::Client>& cl, const proto::SignalMsg& m) {
  std::optional<access::Bytes> nonce;
  std::string name;
  {
    std::lock_guard lock(chMu_);
    nonce = std::exchange(pendingNonce_, std::nullopt);
    name = pendingName_;
  }
  if (!nonce || !Unattended) return;
  // A response that is not proper Base64 is checked as no response at all.
  auto response = util::base64Decode(m.Response).value_or(access::Bytes{});
  if (!Unattended->Verify(*nonce, response)) {
    askConsent(cl, name);  // a wrong password never refuses by itself
    return;
  }
  util::logLine("[host] unattended: пароль верный — авто-приём");
  consentDecision(cl, name, true,
                  {.View = true, .Control = Unattended->Control, .Clipboard = Unattended->Clipboard, .Files = false},
                  requestGen_.load());
}

void Engine::askConsent(const std::shared_ptr<signal::Client>& cl, const std::string& name) {
  if (!OnConsent) {
    sendIgnoringErrors(*cl, response());
    return;
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  ConsentRequest request{
      .FromName = name,
      .Respond = [ref = ref_, cl, name, once, gen = requestGen_.load()](bool accepted, proto::Permissions perms) {
        if (once->exchange(true)) return;
        ref->with([&](Engine& e) {
          // The requester has left: an answer now would go to the server's next pairing.
          if (e.requestGen_ != gen) return;
          e.consentDecision(cl, name, accepted, perms, gen);
        });
      }};
  // Nobody at the computer (or an interface that never answers) must not hold the pairing;
  // the consent dialog refuses by itself a little earlier.
  expireRequest(ConsentTimeout, [respond = request.Respond] { respond(false, {}); });
  OnConsent(std::move(request));
}

void Engine::consentDecision(const std::shared_ptr<signal::Client>& cl, const std::string& name, bool accepted,
                             proto::Permissions perms, std::uint64_t gen) {
  if (!accepted) {
    sendIgnoringErrors(*cl, response());
    status(status::Refused);
    return;
  }
  std::vector<capture::Display> displays = Displays;
  if (displays.empty()) {
    auto listed = capture::List();
    if (listed) displays = std::move(*listed);
    if (displays.empty()) {
      if (!Capture) {
        util::logf("[host] дисплей: {}", listed ? capture::kNoDisplays : listed.error().message);
        auto m = response();
        m.Reason = "no-display";
        sendIgnoringErrors(*cl, m);
        return;
      }
      displays = {capture::Display{.Index = 0, .Bounds = {}}};
    }
  }
  perms.View = true;

  auto s = Session::newSession(*this, cl, name, std::move(displays), perms, prover());
  bool stale = false;
  {
    std::lock_guard lock(mu_);
    // The generation is checked under the lock that connectionLost's end of a waiting session
    // also takes, so a session made just before the loss is found and ended there.
    stale = requestGen_ != gen;
    if (sess_ || stale) {
      s.reset();
    } else {
      sess_ = s;
    }
  }
  if (stale) return;
  if (!s) {  // another session became current while the user decided
    sendIgnoringErrors(*cl, busy());
    return;
  }
  auto accept = response();
  accept.Accepted = true;
  accept.Perms = perms;
  sendIgnoringErrors(*cl, accept);
  status(status::waiting(name));
}

void Engine::endSession(const std::string& why, const Session* only) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    if (!sess_ || (only && sess_.get() != only)) return;
    s = std::move(sess_);
  }
  s->shutdown();
  status(status::ended(why));
  if (OnSessionRecord) {
    if (auto started = s->startedAt()) {
      auto perms = s->Perms();
      OnSessionRecord(journal::Entry{
          .Peer = s->PeerName(),
          .Start = *started,
          .End = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
          .Control = perms.Control,
          .Clipboard = perms.Clipboard,
          .Files = perms.Files,
          .Relayed = s->relayedSeen(),
          .Reason = why,
      });
    }
  }
  if (OnSessionEnd) OnSessionEnd();
}

std::shared_ptr<Session> Engine::current() const {
  std::lock_guard lock(mu_);
  return sess_;
}

void Engine::status(const std::string& text) {
  if (OnStatus) OnStatus(text);
}

input::Injector& Engine::injector() {
  std::call_once(injOnce_, [&] {
    if (!Injector) defaultInjector_ = input::New();
  });
  return Injector ? *Injector : *defaultInjector_;
}

}  // namespace velmo::host
