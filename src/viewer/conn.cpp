#include "viewer/conn.hpp"

#include <utility>

#include "device/proof.hpp"
#include "proto/channel_msg.hpp"
#include "util/log.hpp"
#include "viewer/consent.hpp"

namespace velmo::viewer {
namespace {

// Closes the signalling client on every way out of Connect until the connection takes it.
class ClientGuard {
 public:
  explicit ClientGuard(std::shared_ptr<signal::Client> cl) : cl_(std::move(cl)) {}
  ~ClientGuard() {
    if (cl_) cl_->Close();
  }
  ClientGuard(const ClientGuard&) = delete;
  ClientGuard& operator=(const ClientGuard&) = delete;

  signal::Client& operator*() const { return *cl_; }
  const std::shared_ptr<signal::Client>& get() const { return cl_; }
  std::shared_ptr<signal::Client> release() { return std::exchange(cl_, nullptr); }

 private:
  std::shared_ptr<signal::Client> cl_;
};

}  // namespace

util::Result<std::shared_ptr<Conn>> Connect(std::stop_token stop, std::string_view signalURL, std::string_view hostID,
                                            std::string_view name, std::string_view password, Events ev,
                                            Settings settings) {
  auto dialed = signal::Client::Dial(signalURL, settings.Signal);
  if (!dialed) return util::fail(util::wrap("сервер недоступен", dialed.error()));
  ClientGuard cl(std::move(*dialed));

  if (auto sent = (*cl).Send({.Type = std::string(proto::msg::ConnectRequest),
                              .HostID = std::string(hostID),
                              .Name = std::string(name)});
      !sent) {
    return util::fail(sent.error());
  }

  auto consent = waitConsent(stop, *cl, password, settings.ConsentTimeout);
  if (!consent) return util::fail(consent.error());

  auto pc = rtc::NewPeer(settings.ICEServers.value_or(consent->ICEServers));
  if (!pc) return util::fail(pc.error());

  auto conn = std::make_shared<Conn>(Conn::Token{}, std::move(*pc), std::move(ev), consent->Perms, settings);
  if (auto ok = conn->openChannels(); !ok) {
    conn->close(reason::PeerClosed);
    return util::fail(ok.error());
  }
  conn->installHandlers();

  // Local candidates go out through the signalling client for the whole session.
  conn->pc_->OnICECandidate([client = cl.get()](std::optional<rtc::CandidateInit> c) {
    if (auto text = rtc::MarshalCandidate(c)) {
      (void)client->Send({.Type = std::string(proto::msg::Candidate), .Candidate = std::move(*text)});
    }
  });
  conn->pc_->OnConnectionStateChange([w = conn->weak_from_this()](rtc::PeerState s) {
    auto self = w.lock();
    if (!self) return;
    switch (s) {
      case rtc::PeerState::Connected: self->onConnected(); break;
      case rtc::PeerState::Disconnected: self->onTrouble(false); break;
      case rtc::PeerState::Failed: self->onTrouble(true); break;
      case rtc::PeerState::Closed: self->close(reason::PeerClosed); break;
      default: break;
    }
  });

  if (auto ok = conn->sendOffer(*cl); !ok) {
    conn->close(reason::PeerClosed);
    return util::fail(ok.error());
  }

  auto ready = std::make_shared<util::Chan<std::string>>(2);
  conn->control_->OnOpen([ready, w = conn->weak_from_this()] {
    if (auto self = w.lock()) self->announceCaps();
    ready->trySend(std::string());
  });
  conn->startReader(cl.get(), std::string(hostID), ready);

  auto outcome = ready->recvFor(settings.P2PTimeout, stop);
  switch (outcome.status) {
    case util::RecvStatus::value:
      if (!outcome.value->empty()) return util::fail(*outcome.value);
      break;
    case util::RecvStatus::stopped:
      conn->close(reason::Cancelled);
      return util::fail(ErrCancelled);
    case util::RecvStatus::timeout:
    case util::RecvStatus::closed:
      conn->close(reason::P2PTimeout);
      return util::fail("не удалось установить P2P-соединение за 30 с");
  }

  conn->becomeReady(cl.release(), consent->Perms);
  return conn;
}

Conn::Conn(Token, std::shared_ptr<rtc::Peer> pc, Events ev, proto::Permissions perms, Settings settings)
    : settings_(std::move(settings)),
      pc_(std::move(pc)),
      ev_(std::move(ev)),
      perms_(std::make_shared<const proto::Permissions>(perms)) {}

Conn::~Conn() {
  close(reason::ClosedByUser);
  // The tasks hold no reference of their own; they end once closedCh_ is closed.
  for (auto* t : {&reader_, &pinger_, &stats_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();  // the task itself let go of the last reference; it returns right after
    } else {
      t->join();
    }
  }
}

proto::Permissions Conn::Perms() const { return *perms_.load(); }

void Conn::Close() { close(reason::ClosedByUser); }

util::Status Conn::openChannels() {
  std::shared_ptr<rtc::DataChannel>* slots[] = {&video_, &inputCh_, &control_, &clipCh_, &fileCh_};
  for (std::size_t i = 0; i < proto::ChannelLabels.size(); ++i) {
    auto ch = pc_->CreateDataChannel(std::string(proto::ChannelLabels[i]));
    if (!ch) return util::fail(ch.error());
    *slots[i] = std::move(*ch);
  }
  return {};
}

void Conn::installHandlers() {
  auto route = [w = weak_from_this()](void (Conn::*handler)(std::span<const std::uint8_t>)) {
    return [w, handler](std::span<const std::uint8_t> m) {
      if (auto self = w.lock()) ((*self).*handler)(m);
    };
  };
  video_->OnMessage(route(&Conn::onVideo));
  control_->OnMessage(route(&Conn::onCtl));
  clipCh_->OnMessage(route(&Conn::onClip));
  fileCh_->OnMessage(route(&Conn::onFile));
  // Nothing is received on "input".
  for (auto* ch : {&video_, &inputCh_, &control_, &clipCh_, &fileCh_}) {
    (*ch)->OnOverflow([w = weak_from_this()] {
      if (auto self = w.lock()) self->close(reason::Flooded);
    });
  }
}

util::Status Conn::sendOffer(signal::Client& cl) {
  auto offer = pc_->CreateOffer();
  if (!offer) return util::fail(offer.error());
  if (auto ok = pc_->SetLocalDescription(*offer); !ok) return ok;
  return cl.Send({.Type = std::string(proto::msg::Offer), .SDP = offer->SDP});
}

void Conn::startReader(std::shared_ptr<signal::Client> cl, std::string hostID,
                       std::shared_ptr<util::Chan<std::string>> ready) {
  reader_ = std::thread([this, cl = std::move(cl), hostID = std::move(hostID), ready = std::move(ready)] {
    readSignals(cl, hostID, ready);
  });
}

void Conn::becomeReady(std::shared_ptr<signal::Client> cl, proto::Permissions granted) {
  {
    std::lock_guard lock(clMu_);
    cl_ = std::move(cl);
  }
  // The link may have ended between the channel opening and now; close() then had no client
  // to close, so it is closed here.
  if (closed()) {
    std::lock_guard lock(clMu_);
    cl_->Close();
  }
  applyClipboardPerm();
  pinger_ = std::thread([this] { pingLoop(); });
  stats_ = std::thread([this] { statsCheck(); });
  if (ev_.OnPerms) ev_.OnPerms(granted);
}

void Conn::close(std::string_view why) {
  if (closeOnce_.exchange(true)) return;
  sendCtl({.Type = std::string(proto::ctl::Bye)});
  closedCh_.close();
  stopTasks_.request_stop();
  stopRecovery();
  clip_.stop();
  pc_->Close();
  std::shared_ptr<signal::Client> cl;
  {
    std::lock_guard lock(clMu_);
    cl = cl_;
  }
  if (cl) cl->Close();
  if (ev_.OnClosed) ev_.OnClosed(std::string(why));
}

void Conn::sendCtl(const proto::CtlMsg& m) {
  if (control_) (void)control_->Send(proto::marshal(m));
}

// A host with a device key signs the DTLS fingerprints of the offer and of its answer: the
// peer this answer leads to is then the computer of the dialled ID, whoever relayed the
// set-up. A host that proved itself once must do so in every later answer too.
bool Conn::answerIsFromHost(const proto::SignalMsg& answer, const std::string& hostID) {
  if (answer.DeviceKey.empty() && answer.KeyProof.empty()) return !hostProven_;
  auto offer = pc_->LocalDescription();
  if (!offer || !device::provesAnswer(answer.DeviceKey, hostID, offer->SDP, answer.SDP, answer.KeyProof)) {
    return false;
  }
  if (!hostProven_) util::logf("[viewer] хост {} подтвердил свой ключ устройства", hostID);
  hostProven_ = true;
  return true;
}

// The signalling reader: answers (also to later ICE-restart offers) and the host's
// candidates. Candidates that come before a remote description wait for it, in order; an
// answer that cannot be applied leaves them waiting for the next one.
void Conn::readSignals(const std::shared_ptr<signal::Client>& cl, const std::string& hostID,
                       const std::shared_ptr<util::Chan<std::string>>& ready) {
  std::vector<std::string> pending;
  for (;;) {
    auto r = cl->In().recv(stopTasks_.get_token());
    if (!r || closed()) return;
    const proto::SignalMsg& m = *r.value;
    if (m.Type == proto::msg::Answer) {
      if (!answerIsFromHost(m, hostID)) {
        util::logf("[viewer] answer: {}", reason::HostNotProven);
        close(reason::HostNotProven);
        ready->trySend(std::string(reason::HostNotProven));
        return;
      }
      if (auto ok = pc_->SetRemoteDescription({rtc::SDPType::Answer, m.SDP}); !ok) {
        util::logf("[viewer] answer: {}", ok.error().message);
        continue;
      }
      for (const auto& c : pending) (void)rtc::AddCandidate(*pc_, c);
      pending.clear();
    } else if (m.Type == proto::msg::Candidate) {
      if (!pc_->RemoteDescription()) {
        pending.push_back(m.Candidate);
      } else if (auto ok = rtc::AddCandidate(*pc_, m.Candidate); !ok) {
        util::logf("[viewer] candidate: {}", ok.error().message);
      }
    }
  }
}

}  // namespace velmo::viewer
