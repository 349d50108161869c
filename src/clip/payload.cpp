/*
 * Frames clipboard content as one kind byte followed by the body, and splits such a message back
 * into its kind and a view of the rest.
 */
#include "clip/payload.hpp"

namespace velmo::clip {

std::vector<std::uint8_t> encodePayload(const Content& content) {
  std::vector<std::uint8_t> out;
  if (!content.text.empty()) {
    out.reserve(1 + content.text.size());
    out.push_back(static_cast<std::uint8_t>(Kind::text));
    out.insert(out.end(), content.text.begin(), content.text.end());
  } else {
    out.reserve(1 + content.image.size());
    out.push_back(static_cast<std::uint8_t>(Kind::image));
    out.insert(out.end(), content.image.begin(), content.image.end());
  }
  return out;
}

std::optional<Decoded> decodePayload(std::span<const std::uint8_t> message) {
  if (message.empty()) return std::nullopt;
  auto kind = static_cast<Kind>(message[0]);
  if (kind != Kind::text && kind != Kind::image) return std::nullopt;
  return Decoded{kind, message.subspan(1)};
}

}  // namespace velmo::clip
