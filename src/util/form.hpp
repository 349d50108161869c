#pragma once
// application/x-www-form-urlencoded: the query of a URL and the body of a posted form.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::util {

// Every byte but letters, digits and "-._~" as %XX; a blank as "+".
std::string formEscape(std::string_view text);

// "a=1&b=2" with the names in sorted order, as a std::map keeps them.
std::string formEncode(const std::map<std::string, std::string>& values);

// The name/value pairs in order of appearance; "+" is a blank and %XX a byte. A malformed
// escape gives nullopt.
std::optional<std::vector<std::pair<std::string, std::string>>> formDecode(std::string_view text);

// The first value of name, or nullopt when it is absent.
std::optional<std::string> formValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                                     std::string_view name);

}  // namespace velmo::util
