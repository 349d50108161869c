#pragma once
// Peer connections: the shared set-up used by host sessions and viewer connections, and a
// small surface of our own over the WebRTC library.
//
// Threads. Every Peer operation may be called from any of our threads, including from inside
// its handlers. Handlers of a peer run on the peer's own event thread, in the order the
// events happened; channel handlers run on each channel's thread (data_channel.hpp).
// Operations such as CreateOffer block until the library has finished them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/signal_msg.hpp"
#include "rtc/candidate.hpp"
#include "rtc/data_channel.hpp"
#include "util/error.hpp"

namespace velmo::rtc {

enum class PeerState { New, Connecting, Connected, Disconnected, Failed, Closed };
std::string_view toString(PeerState s);

enum class SDPType { Offer, Answer };

struct SessionDescription {
  SDPType Type = SDPType::Offer;
  std::string SDP;
};

struct OfferOptions {
  bool ICERestart = false;
};

// Candidate types of the selected pair: "host", "srflx", "prflx" or "relay".
struct CandidatePairTypes {
  std::string Local;
  std::string Remote;
};

class Peer {
 public:
  virtual ~Peer() = default;

  // A gathered local candidate; nullopt once gathering has finished.
  virtual void OnICECandidate(std::function<void(std::optional<CandidateInit>)> handler) = 0;
  virtual void OnConnectionStateChange(std::function<void(PeerState)> handler) = 0;
  // A channel opened by the remote side (it may already be open).
  virtual void OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> handler) = 0;

  // Reliable and ordered, negotiated in band, no sub-protocol.
  virtual util::Result<std::shared_ptr<DataChannel>> CreateDataChannel(const std::string& label) = 0;

  virtual util::Result<SessionDescription> CreateOffer(OfferOptions options = {}) = 0;
  virtual util::Result<SessionDescription> CreateAnswer() = 0;
  virtual util::Status SetLocalDescription(const SessionDescription& description) = 0;
  virtual util::Status SetRemoteDescription(const SessionDescription& description) = 0;
  virtual std::optional<SessionDescription> LocalDescription() const = 0;
  virtual std::optional<SessionDescription> RemoteDescription() const = 0;

  virtual util::Status AddICECandidate(const CandidateInit& candidate) = 0;
  // nullopt while no candidate pair is selected (or the transports do not exist yet).
  virtual std::optional<CandidatePairTypes> SelectedCandidatePair() const = 0;

  virtual PeerState ConnectionState() const = 0;
  // Ends the connection; the state handler still sees Closed. Safe to call more than once,
  // from any thread.
  virtual void Close() = 0;
};

// A peer connection using the given ICE servers (the default public STUN server when the
// list is empty); only relayed candidates when VELMO_FORCE_RELAY is exactly "1".
util::Result<std::shared_ptr<Peer>> NewPeer(const std::vector<proto::ICEServer>& iceServers);

struct PairRelayed {
  bool Relayed = false;  // the local or the remote candidate of the selected pair is a relay
  bool Known = false;    // false while no pair is selected
};
PairRelayed SelectedPairRelayed(const Peer& pc);

// Adds a candidate received as text; empty text is accepted and does nothing.
util::Status AddCandidate(Peer& pc, std::string_view text);

// Process-wide settings of the peer connection factory; they take effect only when given
// before the first peer connection is made.
struct FactorySettings {
  // Gather candidates on the loopback interface only (tests and benchmarks on one machine).
  bool LoopbackOnly = false;
  // Let the library write its own log to the standard error stream.
  bool LibraryLog = false;
  // Bytes of received messages that may wait for one channel's handler; zero: 64 MiB.
  std::size_t MaxIncomingBytes = 0;
};
// False when the factory exists already and the settings were not applied.
bool ConfigureFactory(const FactorySettings& settings);

}  // namespace velmo::rtc
