#pragma once
// Double-quoted, escaped form of a text for log lines and messages ("Lab" → "\"Lab\"").
// Printable characters, Cyrillic included, stay as they are; control characters and
// bytes that are not UTF-8 are escaped, so a hostile name cannot forge log lines.

#include <string>
#include <string_view>

namespace velmo::util {

std::string quote(std::string_view text);

// quote of at most the first maxBytes of the text, cut between characters and marked "…"
// when cut, so that a long value a stranger sends cannot fill the log.
std::string quoteShort(std::string_view text, std::size_t maxBytes = 64);

}  // namespace velmo::util
