/*
 * PeerImpl adapts the library's peer connection to the package's Peer interface, and it is also
 * the connection's observer, so one object both issues calls to the library and receives its
 * signaling-thread callbacks. The public On... methods store user handlers in fields guarded by
 * mu_. Readers take a copy of a handler through handler() and call it outside the lock. Because
 * the class derives from enable_shared_from_this, a PeerImpl must already be owned by a shared_ptr
 * before anything calls shared_from_this on it.
 */
#pragma once
// Peer over the WebRTC library's peer connection (internal to the rtc package).

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <api/peer_connection_interface.h>

#include "rtc/data_channel_impl.hpp"
#include "rtc/event_queue.hpp"
#include "rtc/factory.hpp"
#include "rtc/peer.hpp"

namespace velmo::rtc {

class PeerImpl final : public Peer,
                       public webrtc::PeerConnectionObserver,
                       public std::enable_shared_from_this<PeerImpl> {
 public:
  // Keeps a shared reference to the factory, so the factory outlives every peer made from it.
  explicit PeerImpl(std::shared_ptr<Factory> factory);
  ~PeerImpl() override;

  // Creates the library's connection with this object as its observer.
  util::Status open(const webrtc::PeerConnectionInterface::RTCConfiguration& config);

  void OnICECandidate(std::function<void(std::optional<CandidateInit>)> handler) override;
  void OnConnectionStateChange(std::function<void(PeerState)> handler) override;
  void OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> handler) override;

  util::Result<std::shared_ptr<DataChannel>> CreateDataChannel(const std::string& label) override;
  util::Result<SessionDescription> CreateOffer(OfferOptions options) override;
  util::Result<SessionDescription> CreateAnswer() override;
  util::Status SetLocalDescription(const SessionDescription& description) override;
  util::Status SetRemoteDescription(const SessionDescription& description) override;
  std::optional<SessionDescription> LocalDescription() const override;
  std::optional<SessionDescription> RemoteDescription() const override;
  util::Status AddICECandidate(const CandidateInit& candidate) override;
  std::optional<CandidatePairTypes> SelectedCandidatePair() const override;
  PeerState ConnectionState() const override;
  void Close() override;

 private:
  // webrtc::PeerConnectionObserver, called on the signaling thread.
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  // Overloads the public OnDataChannel by parameter type. This one is the library's callback for a
  // channel the remote side opened; the public one registers the user's handler.
  void OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;

  util::Result<SessionDescription> createDescription(bool offer, OfferOptions options);
  std::optional<SessionDescription> description(bool local) const;
  void postState(PeerState s);
  void dropHandlers();
  void postCandidate(std::optional<CandidateInit> c);

  // A handler is held as a shared pointer to an immutable function, so replacing a field never
  // destroys a function that another thread is still running.
  template <class F>
  using Handler = std::shared_ptr<const std::function<F>>;
  template <class F>
  Handler<F> handler(const Handler<F>& field) const {
    std::lock_guard lock(mu_);
    return field;
  }

  const std::shared_ptr<Factory> factory_;
  EventQueue queue_;
  ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
  // Atomic so that it can be read and set without taking mu_.
  std::atomic<bool> closed_ = false;

  // Mutable so that const members such as handler() can lock it.
  mutable std::mutex mu_;  // guards the fields below
  Handler<void(std::optional<CandidateInit>)> onCandidate_;
  Handler<void(PeerState)> onState_;
  Handler<void(std::shared_ptr<DataChannel>)> onDataChannel_;
  // Shared pointers keep each listed channel alive for as long as the peer holds it.
  std::vector<std::shared_ptr<DataChannelImpl>> channels_;
};

}  // namespace velmo::rtc
