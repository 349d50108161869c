#include "proto/channel_msg.hpp"

#include <limits>

namespace velmo::proto {
namespace {

using ordered = nlohmann::ordered_json;
using json = nlohmann::json;

// Thrown by the readers below for a member of the wrong JSON type; caught at the top.
struct WrongType {};

const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

// Integers only: a fraction, a boolean or a number beyond 64 bits is a wrong type.
void readInt(const json& o, const char* key, std::int64_t& out) {
  const json* v = member(o, key);
  if (!v) return;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw WrongType{};
    out = static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
  } else {
    throw WrongType{};
  }
}

void readBool(const json& o, const char* key, bool& out) {
  const json* v = member(o, key);
  if (!v) return;
  if (!v->is_boolean()) throw WrongType{};
  out = v->get<bool>();
}

void readText(const json& o, const char* key, std::string& out) {
  const json* v = member(o, key);
  if (!v) return;
  if (!v->is_string()) throw WrongType{};
  out = v->get<std::string>();
}

void putInt(ordered& o, const char* key, std::int64_t v) {
  if (v != 0) o[key] = v;
}

void putText(ordered& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

ordered toJson(const DisplayInfo& d) {
  ordered o;
  o["i"] = d.Index;
  o["w"] = d.W;
  o["h"] = d.H;
  if (d.Primary) o["p"] = true;
  return o;
}

DisplayInfo displayFromJson(const json& j) {
  if (!j.is_object()) throw WrongType{};
  DisplayInfo d;
  readInt(j, "i", d.Index);
  readInt(j, "w", d.W);
  readInt(j, "h", d.H);
  readBool(j, "p", d.Primary);
  return d;
}

std::string dump(const ordered& o) {
  // Texts come from users and peers; broken UTF-8 becomes U+FFFD instead of failing the send.
  return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Parses one JSON object and hands it to fill; nullopt for anything malformed.
template <class T, class Fill>
std::optional<T> decode(std::string_view message, Fill fill) {
  auto j = json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  T m;
  try {
    fill(j, m);
  } catch (const WrongType&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return m;
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string marshal(const CtlMsg& m) {
  ordered o;
  o["t"] = m.Type;
  putInt(o, "w", m.W);
  putInt(o, "h", m.H);
  putInt(o, "x", m.X);
  putInt(o, "y", m.Y);
  if (m.Perms) o["perms"] = toJson(*m.Perms);
  putInt(o, "n", m.Nonce);
  if (!m.Displays.empty()) {
    ordered list = ordered::array();
    for (const auto& d : m.Displays) list.push_back(toJson(d));
    o["ds"] = std::move(list);
  }
  putInt(o, "di", m.Disp);
  putInt(o, "q", m.Q);
  putInt(o, "sc", m.Sc);
  return dump(o);
}

std::string marshal(const InputMsg& m) {
  ordered o;
  o["t"] = m.Type;
  putInt(o, "x", m.X);
  putInt(o, "y", m.Y);
  o["b"] = m.Button;  // always written: 0 is the left button, not "no button"
  if (m.Down) o["d"] = true;
  putInt(o, "dx", m.DX);
  putInt(o, "dy", m.DY);
  putText(o, "k", m.Key);
  putText(o, "s", m.Text);
  return dump(o);
}

std::optional<CtlMsg> unmarshalCtl(std::string_view message) {
  return decode<CtlMsg>(message, [](const json& j, CtlMsg& m) {
    readText(j, "t", m.Type);
    readInt(j, "w", m.W);
    readInt(j, "h", m.H);
    readInt(j, "x", m.X);
    readInt(j, "y", m.Y);
    if (const json* p = member(j, "perms")) m.Perms = permissionsFromJson(*p);
    readInt(j, "n", m.Nonce);
    if (const json* ds = member(j, "ds")) {
      if (!ds->is_array()) throw WrongType{};
      for (const auto& d : *ds) m.Displays.push_back(displayFromJson(d));
    }
    readInt(j, "di", m.Disp);
    readInt(j, "q", m.Q);
    readInt(j, "sc", m.Sc);
  });
}

std::optional<CtlMsg> unmarshalCtl(std::span<const std::uint8_t> message) { return unmarshalCtl(asText(message)); }

std::optional<InputMsg> unmarshalInput(std::string_view message) {
  return decode<InputMsg>(message, [](const json& j, InputMsg& m) {
    readText(j, "t", m.Type);
    readInt(j, "x", m.X);
    readInt(j, "y", m.Y);
    readInt(j, "b", m.Button);
    readBool(j, "d", m.Down);
    readInt(j, "dx", m.DX);
    readInt(j, "dy", m.DY);
    readText(j, "k", m.Key);
    readText(j, "s", m.Text);
  });
}

std::optional<InputMsg> unmarshalInput(std::span<const std::uint8_t> message) {
  return unmarshalInput(asText(message));
}

}  // namespace velmo::proto
