#pragma once
// The signalling message exchanged over the rendezvous WebSocket, in both directions,
// and the two records embedded in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo::proto {

struct ICEServer {
  std::vector<std::string> URLs;
  std::string Username;    // TURN user name: the credential's expiry in Unix seconds
  std::string Credential;  // TURN password

  bool operator==(const ICEServer&) const = default;
};

// What the host's user lets the viewer do in a session.
struct Permissions {
  bool View = false;
  bool Control = false;
  bool Clipboard = false;
  bool Files = false;

  bool operator==(const Permissions&) const = default;
};

struct SignalMsg {
  std::string Type;
  std::string HostID;
  std::string Name;
  std::string HostKind;
  std::string DeviceKey;
  std::string DesiredID;
  // With "register": the device key's Ed25519 signature (Base64) of the desired ID and this
  // Unix time, which shows the server that the registrant holds the key.
  std::string KeyProof;
  std::int64_t KeyTime = 0;
  bool Accepted = false;
  std::optional<Permissions> Perms;
  std::string SDP;
  std::string Candidate;
  std::string Reason;
  std::vector<ICEServer> ICEServers;
  std::string Salt;
  std::string Nonce;
  std::string Response;

  bool operator==(const SignalMsg&) const = default;
};

// The public STUN server every ICE server list starts with (a build setting).
inline constexpr std::string_view DefaultSTUNURL = VELMO_DEFAULT_STUN;

// Message types.
namespace msg {
inline constexpr std::string_view Register = "register";
inline constexpr std::string_view Registered = "registered";
inline constexpr std::string_view ConnectRequest = "connect-request";
inline constexpr std::string_view Challenge = "challenge";
inline constexpr std::string_view ChallengeResp = "challenge-resp";
inline constexpr std::string_view ConnectResponse = "connect-response";
inline constexpr std::string_view Offer = "offer";
inline constexpr std::string_view Answer = "answer";
inline constexpr std::string_view Candidate = "candidate";
inline constexpr std::string_view PeerLeft = "peer-left";
inline constexpr std::string_view Error = "error";
}  // namespace msg

// One JSON object, keys in the fixed order, empty values left out.
std::string marshal(const SignalMsg& m);

// nullopt when the text is not a JSON object or a known key holds the wrong JSON type;
// unknown keys are ignored, missing or null keys stay empty.
std::optional<SignalMsg> unmarshalSignal(std::string_view text);

// Permissions as carried in signalling and on the control channel: "view" and "control"
// always, "clipboard" and "files" only when true.
nlohmann::ordered_json toJson(const Permissions& p);
// Throws on a wrong JSON type; callers decode whole messages with fields::decode, which
// drops the message.
Permissions permissionsFromJson(const nlohmann::json& j);

}  // namespace velmo::proto
