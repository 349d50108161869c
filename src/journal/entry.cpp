#include "journal/entry.hpp"

#include <nlohmann/json.hpp>

namespace velmo::journal {
namespace {

using json = nlohmann::json;

const json* present(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// Each take* leaves out untouched for a missing or null key and returns false for a value
// that is there but unusable.
bool takeText(const json& obj, const char* key, std::string& out) {
  auto* v = present(obj, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool takeFlag(const json& obj, const char* key, bool& out) {
  auto* v = present(obj, key);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool takeTime(const json& obj, const char* key, Time& out) {
  auto* v = present(obj, key);
  if (!v) return true;
  auto t = v->is_string() ? parseTime(v->get_ref<const std::string&>()) : std::nullopt;
  if (!t) return false;
  out = *t;
  return true;
}

}  // namespace

std::chrono::nanoseconds Entry::Duration() const {
  if (Start == Time{} || End == Time{} || End < Start) return {};
  return End - Start;
}

std::string encodeLine(const Entry& e) {
  nlohmann::ordered_json o;
  o["peer"] = e.Peer;
  o["start"] = formatTime(e.Start);
  o["end"] = formatTime(e.End);
  if (e.Control) o["control"] = true;
  if (e.Clipboard) o["clipboard"] = true;
  if (e.Files) o["files"] = true;
  if (e.Relayed) o["relayed"] = true;
  if (!e.Reason.empty()) o["reason"] = e.Reason;
  // A peer name is the viewer's to choose: bytes that are not UTF-8 become U+FFFD.
  return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Entry> decodeLine(std::string_view line) {
  json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  Entry e;
  bool ok = takeText(j, "peer", e.Peer) && takeTime(j, "start", e.Start) && takeTime(j, "end", e.End) &&
            takeFlag(j, "control", e.Control) && takeFlag(j, "clipboard", e.Clipboard) &&
            takeFlag(j, "files", e.Files) && takeFlag(j, "relayed", e.Relayed) && takeText(j, "reason", e.Reason);
  if (!ok) return std::nullopt;
  return e;
}

}  // namespace velmo::journal
