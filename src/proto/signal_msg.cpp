#include "proto/signal_msg.hpp"

namespace velmo::proto {
namespace {

using ordered = nlohmann::ordered_json;
using json = nlohmann::json;

void putText(ordered& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

// A missing or null key leaves the target as it is; any other mismatch throws.
template <class T>
void get(const json& o, const char* key, T& out) {
  auto it = o.find(key);
  if (it != o.end() && !it->is_null()) it->get_to(out);
}

ordered toJson(const ICEServer& s) {
  ordered o;
  o["urls"] = s.URLs;
  putText(o, "username", s.Username);
  putText(o, "credential", s.Credential);
  return o;
}

ICEServer iceServerFromJson(const json& j) {
  if (!j.is_object()) throw json::type_error::create(302, "ice server is not an object", &j);
  ICEServer s;
  get(j, "urls", s.URLs);
  get(j, "username", s.Username);
  get(j, "credential", s.Credential);
  return s;
}

}  // namespace

ordered toJson(const Permissions& p) {
  ordered o;
  o["view"] = p.View;
  o["control"] = p.Control;
  if (p.Clipboard) o["clipboard"] = true;
  if (p.Files) o["files"] = true;
  return o;
}

Permissions permissionsFromJson(const json& j) {
  if (!j.is_object()) throw json::type_error::create(302, "permissions are not an object", &j);
  Permissions p;
  get(j, "view", p.View);
  get(j, "control", p.Control);
  get(j, "clipboard", p.Clipboard);
  get(j, "files", p.Files);
  return p;
}

std::string marshal(const SignalMsg& m) {
  ordered o;
  o["type"] = m.Type;
  putText(o, "host_id", m.HostID);
  putText(o, "name", m.Name);
  putText(o, "host_kind", m.HostKind);
  putText(o, "device_key", m.DeviceKey);
  putText(o, "desired_id", m.DesiredID);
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
  // Names come from remote parties; broken UTF-8 becomes U+FFFD instead of failing the send.
  return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<SignalMsg> unmarshalSignal(std::string_view text) {
  json o = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!o.is_object()) return std::nullopt;
  try {
    SignalMsg m;
    get(o, "type", m.Type);
    get(o, "host_id", m.HostID);
    get(o, "name", m.Name);
    get(o, "host_kind", m.HostKind);
    get(o, "device_key", m.DeviceKey);
    get(o, "desired_id", m.DesiredID);
    get(o, "accepted", m.Accepted);
    if (auto it = o.find("perms"); it != o.end() && !it->is_null()) m.Perms = permissionsFromJson(*it);
    get(o, "sdp", m.SDP);
    get(o, "candidate", m.Candidate);
    get(o, "reason", m.Reason);
    if (auto it = o.find("ice_servers"); it != o.end() && !it->is_null()) {
      if (!it->is_array()) return std::nullopt;
      for (const auto& s : *it) m.ICEServers.push_back(iceServerFromJson(s));
    }
    get(o, "salt", m.Salt);
    get(o, "nonce", m.Nonce);
    get(o, "response", m.Response);
    return m;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace velmo::proto
