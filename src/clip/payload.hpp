#pragma once
// The clipboard message exchanged with the peer: one kind byte, then either the text in
// UTF-8 (no terminator, no length) or a complete PNG file. One content is one message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clip/clipboard.hpp"

namespace velmo::clip {

enum class Kind : std::uint8_t { text = 1, image = 2 };

// The largest message the data channel takes; a larger clipboard content is not sent.
inline constexpr std::size_t kMaxPayload = 262144;

// The payload for what a clipboard read returned: text when there is any, else the image.
std::vector<std::uint8_t> encodePayload(const Content& content);

struct Decoded {
  Kind kind;
  std::span<const std::uint8_t> body;  // borrowed from the message
};

// Splits a message from the peer; nothing for an empty message or an unknown kind.
std::optional<Decoded> decodePayload(std::span<const std::uint8_t> message);

}  // namespace velmo::clip
