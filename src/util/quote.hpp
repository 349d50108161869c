#pragma once
// Double-quoted, escaped form of a text for log lines and messages ("Lab" → "\"Lab\"").
// Printable characters, Cyrillic included, stay as they are; control characters and
// bytes that are not UTF-8 are escaped, so a hostile name cannot forge log lines.

#include <string>
#include <string_view>

namespace velmo::util {

std::string quote(std::string_view text);

}  // namespace velmo::util
