// The session's link: offers and answers, candidates both ways, channel wiring, the start
// when all five channels are open, link supervision, control messages, permissions and the
// one way out.

#include "host/session.hpp"

#include <algorithm>

#include "device/proof.hpp"
#include "host/engine.hpp"
#include "host/engine_ref.hpp"
#include "util/timer.hpp"
#include "signal/client.hpp"
#include "util/log.hpp"

namespace velmo::host {

namespace {

// start() runs when the count of opened channels reaches this number, which matches the five
// labels that wireChannel stores.
constexpr std::int32_t kChannelCount = 5;

// A task may end its own session (a callback that closes it); it then finishes by itself.
void joinUnlessSelf(std::jthread& t) {
  // An empty or already joined thread has nothing to wait for.
  if (!t.joinable()) return;
  // A thread cannot join itself (std::thread reports a deadlock error), so a task ending its own
  // session is detached and runs to its end.
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

}  // namespace

// displays_ must not be empty: the captured display starts as its first entry. The permissions
// become a shared const snapshot, so they can be replaced atomically as a whole.
Session::Session(Private, Engine& engine, std::shared_ptr<EngineRef> ref, std::shared_ptr<signal::Client> cl,
                 std::string name, std::vector<capture::Display> displays, proto::Permissions perms,
                 std::optional<device::Identity> prover)
    : e_(engine),
      ref_(std::move(ref)),
      cl_(std::move(cl)),
      peerName_(std::move(name)),
      prover_(std::move(prover)),
      displays_(std::move(displays)),
      display_(std::make_shared<const capture::Display>(displays_.front())),
      perms_(std::make_shared<const proto::Permissions>(perms)) {}

std::shared_ptr<Session> Session::newSession(Engine& engine, std::shared_ptr<signal::Client> cl, std::string name,
                                             std::vector<capture::Display> displays, proto::Permissions perms,
                                             std::optional<device::Identity> prover) {
  // The Private tag keeps construction to the engine, a friend, while std::make_shared still
  // reaches the public constructor. Shared ownership from the start is what weak_from_this and
  // shared_from_this rely on in the callbacks and timers.
  return std::make_shared<Session>(Private{}, engine, engine.ref_, std::move(cl), std::move(name),
                                   std::move(displays), perms, std::move(prover));
}

Session::~Session() {
  // Normally shutdown has run already; a session that never became current has no tasks.
  stop_.request_stop();
  std::lock_guard lock(tasksMu_);
  linkReport_.reset();
  joinUnlessSelf(captureTask_);
  joinUnlessSelf(inputTask_);
}

std::optional<journal::Time> Session::startedAt() const {
  auto ns = startedNs_.load();
  // start() stores the wall-clock time, so 0 means the session has not started.
  if (ns == 0) return std::nullopt;
  return journal::Time(std::chrono::nanoseconds(ns));
}

// ---------------------------------------------------------------------------------------
// Offers, answers and candidates

util::Status Session::handleOffer(const std::string& sdp, const std::vector<proto::ICEServer>& iceServers) {
  bool first;
  {
    std::lock_guard lock(pcMu_);
    // Only a guess: acceptOffer checks again under the lock, since two offers may race past this
    // point.
    first = !pc_;
  }
  return first ? acceptOffer(sdp, iceServers) : renegotiate(sdp);
}

util::Status Session::acceptOffer(const std::string& sdp, const std::vector<proto::ICEServer>& iceServers) {
  auto made = rtc::NewPeer(iceServers);
  if (!made) return util::fail(made.error());
  std::shared_ptr<rtc::Peer> pc = *made;
  {
    std::lock_guard lock(pcMu_);
    // Another offer installed its peer in the meantime. The newly made one is closed, and the
    // first stays in place.
    if (pc_) {
      pc->Close();
      return util::fail("повторный offer");
    }
    pc_ = pc;
  }

  // Every peer callback holds only a weak pointer. The peer, owned by the session, therefore never
  // keeps the session alive, and callbacks arriving after it is gone do nothing.
  std::weak_ptr<Session> weak = weak_from_this();
  pc->OnICECandidate([weak](std::optional<rtc::CandidateInit> c) {
    auto self = weak.lock();
    if (!self) return;
    // Only candidates that marshal to text reach the signalling server; the send's result is
    // ignored.
    if (auto text = rtc::MarshalCandidate(c)) {
      (void)self->cl_->Send({.Type = std::string(proto::msg::Candidate), .Candidate = *text});
    }
  });
  pc->OnConnectionStateChange([weak](rtc::PeerState state) {
    if (auto self = weak.lock()) self->onState(state);
  });
  pc->OnDataChannel([weak](std::shared_ptr<rtc::DataChannel> ch) {
    if (auto self = weak.lock()) self->wireChannel(ch);
  });

  // The remote description must exist before candidates can be added. That is why addCandidate
  // queues until then and the flush comes right after.
  if (auto ok = pc->SetRemoteDescription({rtc::SDPType::Offer, sdp}); !ok) return ok;
  flushCandidates();
  return answer(*pc, sdp);
}

util::Status Session::renegotiate(const std::string& sdp) {
  std::shared_ptr<rtc::Peer> pc;
  {
    std::lock_guard lock(pcMu_);
    pc = pc_;
  }
  // An offer for a session without a peer is accepted as a no-op and reports success.
  if (!pc) return {};
  if (auto ok = pc->SetRemoteDescription({rtc::SDPType::Offer, sdp}); !ok) return ok;
  return answer(*pc, sdp);
}

util::Status Session::answer(rtc::Peer& pc, const std::string& offerSDP) {
  auto made = pc.CreateAnswer();
  if (!made) return util::fail(made.error());
  if (auto ok = pc.SetLocalDescription(*made); !ok) return ok;
  proto::SignalMsg m{.Type = std::string(proto::msg::Answer), .SDP = made->SDP};
  if (prover_) {
    m.DeviceKey = prover_->Key();
    // The proof covers both the viewer's offer and this answer, so it cannot be reused for another
    // exchange.
    m.KeyProof = device::answerProof(*prover_, offerSDP, made->SDP);
  }
  return cl_->Send(m);
}

void Session::addCandidate(const std::string& text) {
  std::shared_ptr<rtc::Peer> pc;
  {
    std::lock_guard lock(pcMu_);
    // Candidates may arrive before the offer or before its description is set; they wait in
    // pendCand_.
    if (!pc_ || !pc_->RemoteDescription()) {
      pendCand_.push_back(text);
      return;
    }
    pc = pc_;
  }
  addNow(*pc, text);
}

void Session::flushCandidates() {
  std::shared_ptr<rtc::Peer> pc;
  std::vector<std::string> pending;
  {
    std::lock_guard lock(pcMu_);
    pc = pc_;
    pending.swap(pendCand_);
  }
  // Called only from acceptOffer, after pc_ is set, so pc is not null here. The swap leaves an
  // empty queue for anything arriving later.
  for (const auto& text : pending) addNow(*pc, text);
}

void Session::addNow(rtc::Peer& pc, const std::string& text) {
  // A bad candidate is logged and dropped; the others still apply.
  if (auto ok = rtc::AddCandidate(pc, text); !ok) util::logf("[host] candidate: {}", ok.error().message);
}

// ---------------------------------------------------------------------------------------
// Channels and the start

void Session::wireChannel(const std::shared_ptr<rtc::DataChannel>& ch) {
  const std::string label = ch->Label();
  std::shared_ptr<rtc::DataChannel>* field = nullptr;
  if (label == proto::label::Video) field = &video_;
  else if (label == proto::label::Input) field = &inputCh_;
  else if (label == proto::label::Control) field = &control_;
  else if (label == proto::label::Clip) field = &clipCh_;
  else if (label == proto::label::File) field = &fileCh_;
  // A channel with an unknown label gets no handlers, so its opening never counts toward the
  // start.
  if (!field) return;  // not one of ours: neither stored nor counted
  {
    std::lock_guard lock(pcMu_);
    *field = ch;
  }

  std::weak_ptr<Session> weak = weak_from_this();
  if (label == proto::label::Input) {
    ch->OnMessage([weak](std::span<const std::uint8_t> m) {
      if (auto self = weak.lock()) self->handleInput(m);
    });
  } else if (label == proto::label::Control) {
    ch->OnMessage([weak](std::span<const std::uint8_t> m) {
      if (auto self = weak.lock()) self->handleCtl(m);
    });
  } else if (label == proto::label::Clip) {
    ch->OnMessage([weak](std::span<const std::uint8_t> m) {
      if (auto self = weak.lock()) self->onClip(m);
    });
  } else if (label == proto::label::File) {
    ch->OnMessage([weak](std::span<const std::uint8_t> m) {
      if (auto self = weak.lock()) self->onFile(m);
    });
  }
  // "video" carries only our frames.
  ch->OnOverflow([weak] {
    auto self = weak.lock();
    if (!self) return;
    util::logLine("[host] входящая очередь канала переполнена — сессия завершается");
    self->ref_->with([&](Engine& e) { e.endSession(reason::Flooded, self.get()); });
  });

  // Runs when the channel opens, or at once when it was open already when handed over.
  ch->OnOpen([weak] {
    if (auto self = weak.lock()) self->onChannelOpen();
  });
}

void Session::onChannelOpen() {
  // The atomic increment gives exactly one caller the value 5, so start() runs once.
  if (++openCount_ == kChannelCount) start();
}

void Session::start() {
  // lifeMu_ is also taken by shutdown() when it requests stop. A start in progress therefore
  // finishes (or a stopped session skips it) before the end is marked.
  std::lock_guard life(lifeMu_);
  if (ended()) return;
  established_ = true;
  startedNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  sendPerms();

  // The injector maps positions onto the bounding box of every display of the session.
  capture::Rect box = displays_.front().Bounds;
  for (const auto& d : displays_) {
    box.minX = std::min(box.minX, d.Bounds.minX);
    box.minY = std::min(box.minY, d.Bounds.minY);
    box.maxX = std::max(box.maxX, d.Bounds.maxX);
    box.maxY = std::max(box.maxY, d.Bounds.maxY);
  }
  if (box.width() > 0 && box.height() > 0) {
    ref_->with([&](Engine& e) {
      // Only injectors that implement BoundsAware receive the box; others keep their own mapping.
      if (auto* aware = dynamic_cast<input::BoundsAware*>(&e.injector())) {
        aware->SetVirtualBounds(box.minX, box.minY, box.width(), box.height());
      }
    });
  }

  startCapture();
  startInput();
  sendDisplays();
  applyClipboardPerm();

  auto self = shared_from_this();
  ref_->with([&](Engine& e) {
    e.status(status::active(peerName_));
    if (e.OnSessionStart) e.OnSessionStart(self);
  });

  std::lock_guard lock(tasksMu_);
  // OnSessionStart may have closed the session (lifeMu_ is recursive for that), so no link report
  // timer is started for an ended session.
  if (ended()) return;
  std::chrono::steady_clock::duration delay{};
  ref_->with([&](Engine& e) { delay = e.LinkReportDelay; });
  std::weak_ptr<Session> weak = self;
  linkReport_ = std::make_unique<util::Timer>(
      delay,
      [weak] {
        if (auto s = weak.lock()) s->reportLink();
      },
      stop_.get_token());
}

// ---------------------------------------------------------------------------------------
// Link supervision: the viewer repairs the link; the host watches and gives up after a while.

void Session::onState(rtc::PeerState state) {
  switch (state) {
    case rtc::PeerState::Connected:
      onLinkUp();
      break;
    case rtc::PeerState::Disconnected:
    case rtc::PeerState::Failed:
      onLinkTrouble();
      break;
    case rtc::PeerState::Closed:
      // A closed peer connection is final, so it ends the session instead of waiting for repair.
      ref_->with([&](Engine& e) { e.endSession(reason::ConnClosed, this); });
      break;
    case rtc::PeerState::New:
    case rtc::PeerState::Connecting:
      break;
  }
}

void Session::onLinkTrouble() {
  if (ended()) return;
  reconnecting_ = true;
  {
    std::lock_guard lock(recoverMu_);
    // Only the first trouble of an episode arms the timer; further Disconnected or Failed states
    // keep its original deadline.
    if (!giveup_) {
      std::chrono::steady_clock::duration delay{};
      ref_->with([&](Engine& e) { delay = e.GiveUpDelay; });
      std::weak_ptr<Session> weak = weak_from_this();
      giveup_ = std::make_unique<util::Timer>(delay, [weak] {
        auto self = weak.lock();
        // The link may have come back before the timer fired, and then nothing ends.
        if (!self || !self->reconnecting_) return;
        self->ref_->with([&](Engine& e) { e.endSession(reason::NotRecovered, self.get()); });
      });
    }
  }
  reportLink();
}

void Session::onLinkUp() {
  if (ended()) return;
  std::unique_ptr<util::Timer> stopped;
  {
    std::lock_guard lock(recoverMu_);
    stopped = std::move(giveup_);
  }
  stopped.reset();  // joined outside the lock: its action may be ending this session
  reconnecting_ = false;
  reportLink();
}

void Session::reportLink() {
  std::shared_ptr<rtc::Peer> pc;
  {
    std::lock_guard lock(pcMu_);
    pc = pc_;
  }
  // Without a peer the link counts as direct. relayedSeen_ keeps the latest answer for the engine.
  bool relayed = pc && rtc::SelectedPairRelayed(*pc).Relayed;
  relayedSeen_ = relayed;
  bool reconnecting = reconnecting_;
  ref_->with([&](Engine& e) {
    if (e.OnLink) e.OnLink(relayed, reconnecting);
  });
}

// ---------------------------------------------------------------------------------------
// Control messages

void Session::handleCtl(std::span<const std::uint8_t> message) {
  auto m = proto::unmarshalCtl(message);
  // Malformed control messages are dropped silently.
  if (!m) return;
  if (m->Type == proto::ctl::Ping) {
    sendCtl({.Type = std::string(proto::ctl::Pong), .Nonce = m->Nonce});
  } else if (m->Type == proto::ctl::Bye) {
    ref_->with([&](Engine& e) { e.endSession(reason::PeerBye, this); });
  } else if (m->Type == proto::ctl::Refresh) {
    // The capture loop clears this flag, resets its tile hashes and asks the coder for a key
    // frame.
    needFull_ = true;
  } else if (m->Type == proto::ctl::Quality) {
    setQuality(m->Q, m->Sc);
  } else if (m->Type == proto::ctl::SetDisp) {
    switchDisplay(m->Disp);
  } else if (m->Type == proto::ctl::SAS) {
    sendSAS();
  } else if (m->Type == proto::ctl::Caps) {
    // Unknown capability names are ignored; a new "caps" replaces the previous bits entirely
    // rather than adding to them.
    unsigned caps = 0;
    for (const auto& c : m->Caps) {
      if (c == proto::cap::Ack) caps |= kCapAck;
      if (c == proto::cap::Size) caps |= kCapSize;
    }
    viewerCaps_ = caps;
    // The capture loop compares this set against its own and rebuilds its coder when it differs.
    codings_.store(std::make_shared<const coding::Codings>(coding::ChooseCodings(m->Caps)));
  } else if (m->Type == proto::ctl::Ack) {
    // At most two frames wait for one, so the queue never fills.
    acks_.trySend({static_cast<std::uint32_t>(m->Frame), std::chrono::steady_clock::now()});
  }
  // Everything else, "perms" included, is ignored: the viewer cannot change permissions.
}

void Session::sendCtl(const proto::CtlMsg& m) {
  std::shared_ptr<rtc::DataChannel> ch;
  {
    std::lock_guard lock(pcMu_);
    ch = control_;
  }
  // Before the control channel is wired, messages are dropped. Send errors are ignored too.
  if (ch) (void)ch->Send(proto::marshal(m));
}

void Session::sendPerms() { sendCtl({.Type = std::string(proto::ctl::Perms), .Perms = Perms()}); }

// ---------------------------------------------------------------------------------------
// Permissions changed by the local user

void Session::replacePerms(bool proto::Permissions::*flag, bool on) {
  // On failure, compare_exchange_weak reloads `now`, and the copy is made again. A concurrent
  // change to another flag is therefore kept, not overwritten.
  auto now = perms_.load();
  for (;;) {
    auto next = std::make_shared<proto::Permissions>(*now);
    (*next).*flag = on;
    if (perms_.compare_exchange_weak(now, std::shared_ptr<const proto::Permissions>(std::move(next)))) return;
  }
}

void Session::SetControl(bool on) {
  replacePerms(&proto::Permissions::Control, on);
  // Revoking control also releases keys and buttons the viewer still holds, after discarding its
  // queued input.
  if (!on) releaseAfterQueuedInput();
  sendPerms();
}

void Session::SetClipboard(bool on) {
  replacePerms(&proto::Permissions::Clipboard, on);
  applyClipboardPerm();
  sendPerms();
}

void Session::SetFiles(bool on) {
  replacePerms(&proto::Permissions::Files, on);
  sendPerms();
}

// ---------------------------------------------------------------------------------------
// The end

void Session::Close() {
  // Even a user's close goes through the engine, which ends each session once and calls shutdown.
  ref_->with([&](Engine& e) { e.endSession(reason::ByUser, this); });
}

void Session::shutdown() {
  std::call_once(closeOnce_, [&] {
    // Bye goes first, while the control channel is still wired.
    sendCtl({.Type = std::string(proto::ctl::Bye)});
    {
      std::lock_guard life(lifeMu_);
      // Taken under lifeMu_ so that a start in progress either completes before this or sees
      // ended() and stops.
      stop_.request_stop();
    }
    dropQueuedInput();

    std::unique_ptr<util::Timer> giveup;
    {
      std::lock_guard lock(recoverMu_);
      giveup = std::move(giveup_);
    }
    // The timer is destroyed outside recoverMu_, since its action may be ending this very session.
    giveup.reset();

    std::unique_ptr<util::Timer> report;
    std::jthread capture, input;
    {
      // The tasks are moved out under the lock and joined after it, so a task needing tasksMu_
      // cannot deadlock the join.
      std::lock_guard lock(tasksMu_);
      report = std::move(linkReport_);
      capture = std::move(captureTask_);
      input = std::move(inputTask_);
    }
    report.reset();
    joinUnlessSelf(capture);
    // The pump is joined first, so that nothing presses a key after the release below; it
    // stops after the message it is applying, whatever is still queued.
    joinUnlessSelf(input);
    releaseAfterQueuedInput();

    std::shared_ptr<rtc::Peer> pc;
    {
      std::lock_guard lock(pcMu_);
      pc = pc_;
    }
    // The peer is closed last, after every task that sends on its channels has stopped.
    if (pc) pc->Close();
  });
}

}  // namespace velmo::host
