/*
 * Converts SignalMsg and its embedded Permissions and ICEServer records to and from JSON with the
 * helpers of json_fields.hpp. marshal writes keys in a fixed order and leaves out empty texts, a
 * zero key_time, a false accepted, absent perms and an empty server list. unmarshalSignal reads
 * the same keys back through fields::decode. That call turns any WrongType, including one thrown
 * by the nested record readers, into nullopt for the whole message.
 */
#include "proto/signal_msg.hpp"

#include "proto/json_fields.hpp"

namespace velmo::proto {
namespace {

using namespace fields;

ordered toJson(const ICEServer& s) {
  ordered o;
  // urls is always written, even as an empty array, unlike the two optional texts.
  o["urls"] = s.URLs;
  putText(o, "username", s.Username);
  putText(o, "credential", s.Credential);
  return o;
}

ICEServer iceServerFromJson(const json& j) {
  // A list element that is not an object drops the whole message through WrongType.
  if (!j.is_object()) throw WrongType{};
  ICEServer s;
  readTextList(j, "urls", s.URLs);
  readText(j, "username", s.Username);
  readText(j, "credential", s.Credential);
  return s;
}

}  // namespace

ordered toJson(const Permissions& p) {
  ordered o;
  // view and control are always written, so the receiver sees an explicit false.
  o["view"] = p.View;
  o["control"] = p.Control;
  if (p.Clipboard) o["clipboard"] = true;
  if (p.Files) o["files"] = true;
  return o;
}

Permissions permissionsFromJson(const json& j) {
  if (!j.is_object()) throw WrongType{};
  Permissions p;
  readBool(j, "view", p.View);
  readBool(j, "control", p.Control);
  readBool(j, "clipboard", p.Clipboard);
  readBool(j, "files", p.Files);
  return p;
}

std::string marshal(const SignalMsg& m) {
  ordered o;
  // type is written even when it is empty.
  o["type"] = m.Type;
  putText(o, "host_id", m.HostID);
  putText(o, "name", m.Name);
  putText(o, "host_kind", m.HostKind);
  putText(o, "device_key", m.DeviceKey);
  putText(o, "desired_id", m.DesiredID);
  putText(o, "key_proof", m.KeyProof);
  putInt(o, "key_time", m.KeyTime);
  if (m.Accepted) o["accepted"] = true;
  if (m.Perms) o["perms"] = toJson(*m.Perms);
  putText(o, "sdp", m.SDP);
  putText(o, "candidate", m.Candidate);
  putText(o, "reason", m.Reason);
  if (!m.ICEServers.empty()) {
    ordered list = ordered::array();
    for (const auto& s : m.ICEServers) list.push_back(toJson(s));
    o["ice_servers"] = std::move(list);
  }
  putText(o, "salt", m.Salt);
  putText(o, "nonce", m.Nonce);
  putText(o, "response", m.Response);
  return dump(o);
}

std::optional<SignalMsg> unmarshalSignal(std::string_view text) {
  return decode<SignalMsg>(text, [](const json& o, SignalMsg& m) {
    readText(o, "type", m.Type);
    readText(o, "host_id", m.HostID);
    readText(o, "name", m.Name);
    readText(o, "host_kind", m.HostKind);
    readText(o, "device_key", m.DeviceKey);
    readText(o, "desired_id", m.DesiredID);
    readText(o, "key_proof", m.KeyProof);
    readInt(o, "key_time", m.KeyTime);
    readBool(o, "accepted", m.Accepted);
    // A present perms member turns Perms from nullopt into a value, even an all-false one; a
    // missing or null member leaves it unset.
    if (const json* p = member(o, "perms")) m.Perms = permissionsFromJson(*p);
    readText(o, "sdp", m.SDP);
    readText(o, "candidate", m.Candidate);
    readText(o, "reason", m.Reason);
    // readList appends to ICEServers, which starts empty in the fresh message that decode builds.
    readList(o, "ice_servers", m.ICEServers, iceServerFromJson);
    readText(o, "salt", m.Salt);
    readText(o, "nonce", m.Nonce);
    readText(o, "response", m.Response);
  });
}

}  // namespace velmo::proto
