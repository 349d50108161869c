#pragma once
// The DROPFILES block of a CF_HDROP clipboard entry: a 20-byte header (list offset 20,
// drop point 0,0, not in the non-client area, wide names), then each path in UTF-16LE
// with a terminating zero, then one more zero.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::winclip {

std::vector<std::uint8_t> encodeDropFiles(const std::vector<std::string>& paths);

// UTF-8 to UTF-16 code units; malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);

}  // namespace velmo::winclip
