/*
 * Implements Peer over the library's peer connection. Each blocking operation hands the library an
 * observer that carries a promise, then waits up to operationLimit on its future. Reads of
 * descriptions and of the selected pair hop to the library thread that owns that data. PeerImpl is
 * also the connection's observer: each callback becomes work on queue_ that fetches the current
 * handler and runs it off the signaling thread. Every channel it creates or is told of is kept in
 * channels_, so Close can detach them all before closing the connection, and the Closed event ends
 * by dropping the handlers.
 */
#include "rtc/peer_impl.hpp"

#include <chrono>
#include <future>

#include <api/jsep.h>
#include <api/set_local_description_observer_interface.h>
#include <api/set_remote_description_observer_interface.h>
#include <p2p/base/connection.h>
#include <p2p/base/ice_transport_internal.h>
#include <p2p/base/port.h>

namespace velmo::rtc {

namespace {

// The library always completes its operations; the limit only keeps a caller from hanging
// forever should it not.
constexpr auto operationLimit = std::chrono::seconds(30);

util::Error libraryError(const webrtc::RTCError& e) {
  // Uses the library's message when it is non-empty and the name of the error type otherwise, so
  // an error never reads just "rtc: ".
  return util::Error(std::string("rtc: ") + (e.message()[0] ? e.message() : webrtc::ToString(e.type())));
}

template <class T>
util::Result<T> await(std::future<util::Result<T>>& f, const char* what) {
  // Waits at most operationLimit; a timeout becomes an error naming the operation, and a result
  // that arrives later is never read.
  if (f.wait_for(operationLimit) != std::future_status::ready) {
    return util::fail(std::string("rtc: ") + what + " did not complete");
  }
  return f.get();
}

util::Status awaitStatus(std::future<util::Status>& f, const char* what) {
  if (f.wait_for(operationLimit) != std::future_status::ready) {
    return util::fail(std::string("rtc: ") + what + " did not complete");
  }
  return f.get();
}

// Any type other than an offer reads as an answer, including the library's provisional-answer and
// rollback types.
SDPType fromLibrary(webrtc::SdpType t) { return t == webrtc::SdpType::kOffer ? SDPType::Offer : SDPType::Answer; }
webrtc::SdpType toLibrary(SDPType t) { return t == SDPType::Offer ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer; }

class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  std::promise<util::Result<SessionDescription>> done;

  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    // The library hands over ownership of desc; the unique_ptr frees it once it has been
    // serialized.
    std::unique_ptr<webrtc::SessionDescriptionInterface> owned(desc);
    SessionDescription d{fromLibrary(owned->GetType()), {}};
    owned->ToString(&d.SDP);
    done.set_value(std::move(d));
  }
  void OnFailure(webrtc::RTCError error) override { done.set_value(std::unexpected(libraryError(error))); }
};

class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  std::promise<util::Status> done;
  // Either outcome fulfils the promise, so awaitStatus sees success or the library's error.
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override {
    if (error.ok()) done.set_value({});
    else done.set_value(std::unexpected(libraryError(error)));
  }
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  std::promise<util::Status> done;
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override {
    if (error.ok()) done.set_value({});
    else done.set_value(std::unexpected(libraryError(error)));
  }
};

util::Result<std::unique_ptr<webrtc::SessionDescriptionInterface>> parseDescription(const SessionDescription& d) {
  webrtc::SdpParseError error;
  auto desc = webrtc::CreateSessionDescription(toLibrary(d.Type), d.SDP, &error);
  // The library's parse error text is carried into the message.
  if (!desc) return util::fail("rtc: invalid session description: " + error.description);
  return desc;
}

PeerState fromLibrary(webrtc::PeerConnectionInterface::PeerConnectionState s) {
  using S = webrtc::PeerConnectionInterface::PeerConnectionState;
  // Maps the states one to one; an unknown value reads as Closed.
  switch (s) {
    case S::kNew: return PeerState::New;
    case S::kConnecting: return PeerState::Connecting;
    case S::kConnected: return PeerState::Connected;
    case S::kDisconnected: return PeerState::Disconnected;
    case S::kFailed: return PeerState::Failed;
    case S::kClosed: return PeerState::Closed;
  }
  return PeerState::Closed;
}

// The library's own names for candidate types, in the standard spelling.
std::string standardType(const std::string& libraryType) {
  if (libraryType == cricket::LOCAL_PORT_TYPE) return "host";
  if (libraryType == cricket::STUN_PORT_TYPE) return "srflx";
  if (libraryType == cricket::PRFLX_PORT_TYPE) return "prflx";
  if (libraryType == cricket::RELAY_PORT_TYPE) return "relay";
  // Any type not listed here passes through unchanged.
  return libraryType;
}

}  // namespace

// The peer's event queue is never held, unlike the queue of a channel announced by the remote
// side.
PeerImpl::PeerImpl(std::shared_ptr<Factory> factory) : factory_(std::move(factory)), queue_("rtc-peer") {}

PeerImpl::~PeerImpl() {
  // Close detaches the channels and closes the connection first. The Closed event it posts reaches
  // no handler, because the weak pointer no longer locks during destruction and queue_.stop drops
  // pending work anyway.
  Close();
  pc_ = nullptr;  // destroyed on the signaling thread by the library's proxy
  queue_.stop();
}

util::Status PeerImpl::open(const webrtc::PeerConnectionInterface::RTCConfiguration& config) {
  // Passing this as the observer routes the connection's callbacks to the On* overrides below.
  // Every other operation dereferences pc_, so open has to succeed first.
  webrtc::PeerConnectionDependencies deps(this);
  auto result = factory_->pcf->CreatePeerConnectionOrError(config, std::move(deps));
  if (!result.ok()) return util::fail(libraryError(result.error()));
  pc_ = result.MoveValue();
  return {};
}

void PeerImpl::OnICECandidate(std::function<void(std::optional<CandidateInit>)> h) {
  auto p = std::make_shared<const std::function<void(std::optional<CandidateInit>)>>(std::move(h));
  std::lock_guard lock(mu_);
  onCandidate_ = std::move(p);
}

void PeerImpl::OnConnectionStateChange(std::function<void(PeerState)> h) {
  auto p = std::make_shared<const std::function<void(PeerState)>>(std::move(h));
  std::lock_guard lock(mu_);
  onState_ = std::move(p);
}

void PeerImpl::OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> h) {
  auto p = std::make_shared<const std::function<void(std::shared_ptr<DataChannel>)>>(std::move(h));
  std::lock_guard lock(mu_);
  onDataChannel_ = std::move(p);
}

util::Result<std::shared_ptr<DataChannel>> PeerImpl::CreateDataChannel(const std::string& label) {
  webrtc::DataChannelInit init;
  init.ordered = true;  // reliable: no retransmission or lifetime limit, negotiated in band
  auto result = pc_->CreateDataChannelOrError(label, &init);
  if (!result.ok()) return util::fail(libraryError(result.error()));
  // A channel made here is not held: the caller gets it back and installs its own handlers, and
  // OnOpen replays an open that came first.
  auto channel = std::make_shared<DataChannelImpl>(factory_, result.MoveValue(), /*held=*/false);
  channel->attach();
  {
    std::lock_guard lock(mu_);
    channels_.push_back(channel);
  }
  return channel;
}

util::Result<SessionDescription> PeerImpl::createDescription(bool offer, OfferOptions options) {
  auto observer = ::rtc::make_ref_counted<CreateObserver>();
  auto done = observer->done.get_future();
  webrtc::PeerConnectionInterface::RTCOfferAnswerOptions o;
  // CreateAnswer passes default OfferOptions, so ice_restart is only ever set on offers.
  o.ice_restart = options.ICERestart;
  if (offer) pc_->CreateOffer(observer.get(), o);
  else pc_->CreateAnswer(observer.get(), o);
  return await(done, offer ? "create offer" : "create answer");
}

util::Result<SessionDescription> PeerImpl::CreateOffer(OfferOptions options) { return createDescription(true, options); }

util::Result<SessionDescription> PeerImpl::CreateAnswer() { return createDescription(false, {}); }

util::Status PeerImpl::SetLocalDescription(const SessionDescription& description) {
  // The text is parsed here first, so malformed SDP fails before the library is called.
  auto desc = parseDescription(description);
  if (!desc) return util::fail(desc.error());
  auto observer = ::rtc::make_ref_counted<SetLocalObserver>();
  auto done = observer->done.get_future();
  pc_->SetLocalDescription(std::move(*desc), observer);
  return awaitStatus(done, "set local description");
}

util::Status PeerImpl::SetRemoteDescription(const SessionDescription& description) {
  auto desc = parseDescription(description);
  if (!desc) return util::fail(desc.error());
  auto observer = ::rtc::make_ref_counted<SetRemoteObserver>();
  auto done = observer->done.get_future();
  pc_->SetRemoteDescription(std::move(*desc), observer);
  return awaitStatus(done, "set remote description");
}

std::optional<SessionDescription> PeerImpl::description(bool local) const {
  // The library's description object may only be read on its signaling thread.
  return factory_->signaling->BlockingCall([&]() -> std::optional<SessionDescription> {
    const auto* d = local ? pc_->local_description() : pc_->remote_description();
    if (!d) return std::nullopt;
    SessionDescription out{fromLibrary(d->GetType()), {}};
    d->ToString(&out.SDP);
    return out;
  });
}

std::optional<SessionDescription> PeerImpl::LocalDescription() const { return description(true); }
std::optional<SessionDescription> PeerImpl::RemoteDescription() const { return description(false); }

util::Status PeerImpl::AddICECandidate(const CandidateInit& c) {
  // A candidate needs at least one of sdpMid and sdpMLineIndex; a missing one is passed as an
  // empty string or -1.
  if (!c.SDPMid && !c.SDPMLineIndex) return util::fail("rtc: candidate has neither sdpMid nor sdpMLineIndex");
  webrtc::SdpParseError parseError;
  std::unique_ptr<webrtc::IceCandidateInterface> parsed(
      webrtc::CreateIceCandidate(c.SDPMid.value_or(""), c.SDPMLineIndex.value_or(-1), c.Candidate, &parseError));
  if (!parsed) return util::fail("rtc: invalid candidate: " + parseError.description);
  if (c.UsernameFragment) {
    // A username fragment is applied by copying the parsed candidate, setting its username and
    // building a new candidate in its place.
    cricket::Candidate withUfrag = parsed->candidate();
    withUfrag.set_username(*c.UsernameFragment);
    parsed = webrtc::CreateIceCandidate(parsed->sdp_mid(), parsed->sdp_mline_index(), withUfrag);
  }
  // The promise is shared with the callback, so it lives as long as the callback does, even past a
  // timeout.
  auto done = std::make_shared<std::promise<util::Status>>();
  auto result = done->get_future();
  pc_->AddIceCandidate(std::move(parsed), [done](webrtc::RTCError error) {
    if (error.ok()) done->set_value({});
    else done->set_value(std::unexpected(libraryError(error)));
  });
  return awaitStatus(result, "add candidate");
}

std::optional<CandidatePairTypes> PeerImpl::SelectedCandidatePair() const {
  // SCTP transport → DTLS transport → ICE transport; each link lives on the network thread.
  return factory_->network->BlockingCall([&]() -> std::optional<CandidatePairTypes> {
    auto sctp = pc_->GetSctpTransport();
    if (!sctp) return std::nullopt;
    auto dtls = sctp->dtls_transport();
    if (!dtls) return std::nullopt;
    auto ice = dtls->ice_transport();
    // internal() is checked too, so GetSelectedCandidatePair is never called on a null object.
    if (!ice || !ice->internal()) return std::nullopt;
    auto pair = ice->internal()->GetSelectedCandidatePair();
    if (!pair) return std::nullopt;
    return CandidatePairTypes{standardType(pair->local_candidate().type()),
                              standardType(pair->remote_candidate().type())};
  });
}

PeerState PeerImpl::ConnectionState() const {
  // closed_ is checked first, so right after Close the answer is Closed, before the library's
  // state or the posted event catch up.
  if (closed_) return PeerState::Closed;
  return fromLibrary(pc_->peer_connection_state());
}

void PeerImpl::Close() {
  // exchange lets only the first call do the work, so repeated and concurrent calls return at
  // once. channels_ is emptied under the lock, and the channels are detached after the lock is
  // released.
  if (closed_.exchange(true) || !pc_) return;
  std::vector<std::shared_ptr<DataChannelImpl>> channels;
  {
    std::lock_guard lock(mu_);
    channels.swap(channels_);
  }
  // Channel observers go first, then the connection, all in one step on the signaling
  // thread so that no channel announced in between escapes.
  factory_->signaling->BlockingCall([&] {
    for (auto& ch : channels) ch->detachOnSignalingThread();
    pc_->Close();
  });
  // The library does not report its own Close; our callers learn of it like of any end.
  postState(PeerState::Closed);
}

void PeerImpl::OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  // A remote channel starts held, so messages arriving before the OnDataChannel handler has
  // installed the channel's handlers wait in its queue.
  auto ch = std::make_shared<DataChannelImpl>(factory_, std::move(channel), /*held=*/true);
  ch->attach();
  {
    std::lock_guard lock(mu_);
    channels_.push_back(ch);
  }
  // The channel is captured strongly, so it is released even when the peer is already gone.
  queue_.post([w = weak_from_this(), ch] {
    if (auto self = w.lock()) {
      if (auto h = self->handler(self->onDataChannel_); h && *h) (*h)(ch);
    }
    // Whatever the handler installed is in place now; the channel's events may flow.
    ch->release();
  });
}

void PeerImpl::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) {
  // Closed is reported by Close itself, exactly once.
  if (state == webrtc::PeerConnectionInterface::PeerConnectionState::kClosed) return;
  postState(fromLibrary(state));
}

void PeerImpl::OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) {
  // The end of gathering reaches the candidate handler as nullopt on the same queue, so it follows
  // every candidate posted before it.
  if (state == webrtc::PeerConnectionInterface::kIceGatheringComplete) postCandidate(std::nullopt);
}

void PeerImpl::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  if (!candidate) return;
  CandidateInit c;
  // A candidate that cannot be written as text is skipped.
  if (!candidate->ToString(&c.Candidate)) return;
  c.SDPMid = candidate->sdp_mid();
  c.SDPMLineIndex = candidate->sdp_mline_index();
  postCandidate(std::move(c));
}

void PeerImpl::postState(PeerState s) {
  queue_.post([w = weak_from_this(), s] {
    auto self = w.lock();
    if (!self) return;
    if (auto h = self->handler(self->onState_); h && *h) (*h)(s);
    // Once the Closed handler has run, the handlers are dropped, so an event posted after it finds
    // no handler.
    if (s == PeerState::Closed) self->dropHandlers();
  });
}

void PeerImpl::dropHandlers() {
  // Handlers often hold the peer or its owner; after the last event they would only keep
  // such cycles alive. They are destroyed outside the lock.
  decltype(onCandidate_) candidate;
  decltype(onState_) state;
  decltype(onDataChannel_) channel;
  std::lock_guard lock(mu_);
  candidate.swap(onCandidate_);
  state.swap(onState_);
  channel.swap(onDataChannel_);
}

void PeerImpl::postCandidate(std::optional<CandidateInit> c) {
  // The candidate is moved into the work, and the work owns it until it runs.
  queue_.post([w = weak_from_this(), c = std::move(c)] {
    if (auto self = w.lock()) {
      if (auto h = self->handler(self->onCandidate_); h && *h) (*h)(c);
    }
  });
}

}  // namespace velmo::rtc
