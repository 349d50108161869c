/*
 * Encodes and decodes form-urlencoded text on top of the percent helpers. formEncode joins escaped
 * name=value pairs with '&'. formDecode splits on '&' and the first '=', then decodes each side
 * with '+' read as a blank. formValue looks a name up in the decoded pairs.
 */
#include "util/form.hpp"

#include <algorithm>

#include "util/percent.hpp"

namespace velmo::util {

std::string formEscape(std::string_view text) {
  // Blanks are kept by the escaping and written as "+", as forms do.
  std::string out = percentEncode(text, " ");
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

std::string formEncode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [name, value] : values) {
    if (!out.empty()) out += '&';
    out += formEscape(name);
    out += '=';
    out += formEscape(value);
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> formDecode(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Empty parts, as in "a=1&&b=2" or after a trailing '&', are skipped.
    if (part.empty()) continue;
    // A part without '=' is a name with an empty value: "flag" gives ("flag", "").
    auto eq = part.find('=');
    auto name = percentDecode(part.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (!name || !value) return std::nullopt;
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

std::optional<std::string> formValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                                     std::string_view name) {
  // Repeated names keep their order, so the first occurrence wins.
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return std::nullopt;
}

}  // namespace velmo::util
