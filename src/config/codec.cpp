/*
 * Turns a Config into the text of config.json and back. Encoding builds an ordered JSON object, so
 * keys come out in the order they are set, writes byte fields as Base64 or null, and adds the
 * unattended block only when it is present. Decoding parses without exceptions and copies each key
 * into a default Config through field, which filters by type. A bad value therefore leaves only
 * its own member at the default while the rest are still read.
 */
#include "config/codec.hpp"

#include <nlohmann/json.hpp>

#include "util/base64.hpp"

namespace velmo::config {
namespace {

using ordered = nlohmann::ordered_json;
using json = nlohmann::json;

// An empty byte string is written as null. On reading, null fails the string check in field, so
// the member comes back empty.
ordered bytesJson(const access::Bytes& b) { return b.empty() ? ordered(nullptr) : ordered(util::base64Encode(b)); }

ordered policyJson(const access::Policy& p) {
  ordered o;
  o["salt"] = bytesJson(p.Salt);
  o["verifier"] = bytesJson(p.Verifier);
  o["control"] = p.Control;
  o["clipboard"] = p.Clipboard;
  return o;
}

// The value under key when it is present, not null, and of the wanted kind.
const json* field(const json& obj, const char* key, json::value_t kind) {
  auto it = obj.find(key);
  // A null value has its own JSON type, so it is rejected here like any other mismatch. obj must
  // be an object: decode checks this, and the nested callers get their objects through field with
  // the object type.
  if (it == obj.end() || it->type() != kind) return nullptr;
  return &*it;
}

void takeText(const json& obj, const char* key, std::string& out) {
  if (auto* v = field(obj, key, json::value_t::string)) out = v->get<std::string>();
}

void takeFlag(const json& obj, const char* key, bool& out) {
  if (auto* v = field(obj, key, json::value_t::boolean)) out = v->get<bool>();
}

void takeBytes(const json& obj, const char* key, access::Bytes& out) {
  auto* v = field(obj, key, json::value_t::string);
  if (!v) return;
  // Base64 that does not decode leaves out as it was, which for a fresh Policy is empty.
  if (auto bytes = util::base64Decode(v->get_ref<const std::string&>())) out = std::move(*bytes);
}

access::Policy policyFrom(const json& obj) {
  access::Policy p;
  takeBytes(obj, "salt", p.Salt);
  takeBytes(obj, "verifier", p.Verifier);
  takeFlag(obj, "control", p.Control);
  takeFlag(obj, "clipboard", p.Clipboard);
  return p;
}

Unattended unattendedFrom(const json& obj) {
  Unattended u;
  takeFlag(obj, "enabled", u.Enabled);
  // A missing policy, or one that is not an object, leaves the default Policy even when "enabled"
  // is true.
  if (auto* p = field(obj, "policy", json::value_t::object)) u.Policy = policyFrom(*p);
  return u;
}

}  // namespace

std::string encode(const Config& c) {
  ordered o;
  o["signal_url"] = c.SignalURL;
  o["name"] = c.Name;
  // With no Unattended, no "unattended" key is written, and decode reads that back as an empty
  // optional.
  if (c.Unattended) {
    ordered u;
    u["enabled"] = c.Unattended->Enabled;
    u["policy"] = policyJson(c.Unattended->Policy);
    o["unattended"] = std::move(u);
  }
  // Invalid UTF-8 in a name becomes U+FFFD rather than an unwritable file.
  return o.dump(2, ' ', false, json::error_handler_t::replace);
}

Config decode(std::string_view text) {
  Config c;
  // Malformed text gives a discarded value instead of throwing; that value is not an object, so
  // the defaults are returned.
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return c;
  takeText(j, "signal_url", c.SignalURL);
  takeText(j, "name", c.Name);
  if (auto* u = field(j, "unattended", json::value_t::object)) c.Unattended = unattendedFrom(*u);
  return c;
}

}  // namespace velmo::config
