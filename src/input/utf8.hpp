#pragma once
// UTF-8 text as Unicode code points, for typing it character by character.

#include <string>
#include <string_view>

namespace velmo::input {

// Each byte that does not start a valid UTF-8 sequence (a stray continuation byte, an
// overlong or truncated form, an encoded surrogate, anything above U+10FFFF) becomes U+FFFD.
std::u32string decodeUtf8(std::string_view text);

}  // namespace velmo::input
