/*
 * Builds peer connections from our ICE server list and adds small helpers over the Peer interface.
 * NewPeer converts each server entry into the library's form and falls back to the default STUN
 * server when the list is empty. It then chooses relay-only or full gathering from the environment
 * and opens a PeerImpl on the shared factory.
 */
#include "rtc/peer.hpp"

#include <cctype>
#include <cstdlib>

#include "rtc/peer_impl.hpp"

namespace velmo::rtc {

namespace {

bool isTURN(std::string_view url) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // The scheme is everything before the first colon, compared case-insensitively, so "TURNS:host"
  // counts; a URL with no colon is taken whole as the scheme.
  auto scheme = lower(url.substr(0, url.find(':')));
  return scheme == "turn" || scheme == "turns";
}

// An entry without a user name gets no credential at all. The library refuses a TURN
// server without credentials, and with it the whole connection, so such TURN URLs are
// left out and the entry's other URLs still serve.
std::optional<webrtc::PeerConnectionInterface::IceServer> toWebRTC(const proto::ICEServer& s) {
  webrtc::PeerConnectionInterface::IceServer out;
  if (!s.Username.empty()) {
    out.urls = s.URLs;
    out.username = s.Username;
    out.password = s.Credential;
  } else {
    for (const auto& url : s.URLs) {
      if (!isTURN(url)) out.urls.push_back(url);
    }
  }
  // An entry left with no URL, such as a TURN-only entry without a user name, is dropped rather
  // than passed on empty.
  if (out.urls.empty()) return std::nullopt;
  return out;
}

bool forceRelay() {
  const char* v = std::getenv("VELMO_FORCE_RELAY");
  return v && std::string_view(v) == "1";
}

}  // namespace

std::string_view toString(PeerState s) {
  switch (s) {
    case PeerState::New: return "new";
    case PeerState::Connecting: return "connecting";
    case PeerState::Connected: return "connected";
    case PeerState::Disconnected: return "disconnected";
    case PeerState::Failed: return "failed";
    case PeerState::Closed: return "closed";
  }
  return "closed";
}

util::Result<std::shared_ptr<Peer>> NewPeer(const std::vector<proto::ICEServer>& iceServers) {
  auto factory = sharedFactory();
  if (!factory) return util::fail("rtc: peer connection factory unavailable");

  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  for (const auto& s : iceServers) {
    if (auto server = toWebRTC(s)) config.servers.push_back(std::move(*server));
  }
  // The fallback depends on the list as given, not on what survived toWebRTC, so a non-empty list
  // whose entries were all dropped leaves no server at all.
  if (iceServers.empty()) {
    webrtc::PeerConnectionInterface::IceServer stun;
    stun.urls.emplace_back(proto::DefaultSTUNURL);
    config.servers.push_back(std::move(stun));
  }
  config.type = forceRelay() ? webrtc::PeerConnectionInterface::kRelay : webrtc::PeerConnectionInterface::kAll;

  auto peer = std::make_shared<PeerImpl>(std::move(factory));
  if (auto ok = peer->open(config); !ok) return util::fail(ok.error());
  return peer;
}

PairRelayed SelectedPairRelayed(const Peer& pc) {
  auto pair = pc.SelectedCandidatePair();
  // Known is false when no pair is selected or either type is empty; otherwise a relay on either
  // side marks the pair as relayed.
  if (!pair || pair->Local.empty() || pair->Remote.empty()) return {false, false};
  return {pair->Local == "relay" || pair->Remote == "relay", true};
}

util::Status AddCandidate(Peer& pc, std::string_view text) {
  // Empty text succeeds before any parsing; a parse error is returned as it is.
  if (text.empty()) return {};
  auto c = parseCandidate(text);
  if (!c) return util::fail(c.error());
  return pc.AddICECandidate(*c);
}

}  // namespace velmo::rtc
