/*
 * Converts the control and input structs to and from JSON text with the helpers of
 * proto/json_fields.hpp. marshal writes the members in a fixed order through putInt and putText.
 * The unmarshal functions hand decode a lambda that reads each known member into a new struct.
 * Displays and permissions use their own converters, and the byte-span overloads only view the
 * bytes as text.
 */
#include "proto/channel_msg.hpp"

#include "proto/json_fields.hpp"

namespace velmo::proto {
namespace {

using namespace fields;

ordered toJson(const DisplayInfo& d) {
  ordered o;
  o["i"] = d.Index;
  o["w"] = d.W;
  o["h"] = d.H;
  // Primary is written only when true; readBool leaves it false when "p" is absent.
  if (d.Primary) o["p"] = true;
  return o;
}

DisplayInfo displayFromJson(const json& j) {
  // readList applies this to each element of "ds", so a non-object element throws WrongType.
  if (!j.is_object()) throw WrongType{};
  DisplayInfo d;
  readInt(j, "i", d.Index);
  readInt(j, "w", d.W);
  readInt(j, "h", d.H);
  readBool(j, "p", d.Primary);
  return d;
}

// Views the bytes in place without copying, so the text is valid only while the span's storage
// lives.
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
  // An empty display list is left out, like a zero number.
  if (!m.Displays.empty()) {
    ordered list = ordered::array();
    for (const auto& d : m.Displays) list.push_back(toJson(d));
    o["ds"] = std::move(list);
  }
  putInt(o, "di", m.Disp);
  putInt(o, "q", m.Q);
  putInt(o, "sc", m.Sc);
  if (!m.Caps.empty()) o["cs"] = m.Caps;
  putInt(o, "f", m.Frame);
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
    readList(j, "ds", m.Displays, displayFromJson);
    readInt(j, "di", m.Disp);
    readInt(j, "q", m.Q);
    readInt(j, "sc", m.Sc);
    readTextList(j, "cs", m.Caps);
    readInt(j, "f", m.Frame);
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
