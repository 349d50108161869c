#pragma once
// How every message of ours is read from and written to JSON. Reading is strict about types
// and lenient about presence: a missing or null member leaves its field as it is, a member of
// the wrong JSON type drops the whole message. Writing leaves out zero values where the
// message format says so, and never fails on broken UTF-8.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo::proto::fields {

using ordered = nlohmann::ordered_json;
using json = nlohmann::json;

// Thrown by the readers for a member of the wrong JSON type; decode turns it into nullopt.
struct WrongType {};

inline const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

// Integers only: a fraction, a boolean or a number beyond 64 bits is a wrong type.
inline void readInt(const json& o, const char* key, std::int64_t& out) {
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

inline void readBool(const json& o, const char* key, bool& out) {
  const json* v = member(o, key);
  if (!v) return;
  if (!v->is_boolean()) throw WrongType{};
  out = v->get<bool>();
}

inline void readText(const json& o, const char* key, std::string& out) {
  const json* v = member(o, key);
  if (!v) return;
  if (!v->is_string()) throw WrongType{};
  out = v->get<std::string>();
}

// An array of texts; any other element is a wrong type.
inline void readTextList(const json& o, const char* key, std::vector<std::string>& out) {
  const json* v = member(o, key);
  if (!v) return;
  if (!v->is_array()) throw WrongType{};
  std::vector<std::string> list;
  for (const auto& e : *v) {
    if (!e.is_string()) throw WrongType{};
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
}

// The elements of an array member, each made by `element` (which throws WrongType for a bad one).
template <class T, class Element>
void readList(const json& o, const char* key, std::vector<T>& out, Element element) {
  const json* v = member(o, key);
  if (!v) return;
  if (!v->is_array()) throw WrongType{};
  for (const auto& e : *v) out.push_back(element(e));
}

inline void putInt(ordered& o, const char* key, std::int64_t v) {
  if (v != 0) o[key] = v;
}

inline void putText(ordered& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

// Texts come from users and peers; broken UTF-8 becomes U+FFFD instead of failing the send.
inline std::string dump(const ordered& o) { return o.dump(-1, ' ', false, json::error_handler_t::replace); }

// Parses one JSON object and hands it to fill; nullopt for anything malformed.
template <class T, class Fill>
std::optional<T> decode(std::string_view text, Fill fill) {
  auto j = json::parse(text, nullptr, /*allow_exceptions=*/false);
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

}  // namespace velmo::proto::fields
