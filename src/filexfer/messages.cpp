/*
 * Builds and parses the file-channel messages as byte vectors. The encoders write exactly the
 * layout parseHeader checks, so encodeHeader's output always parses back.
 */
#include "filexfer/messages.hpp"

namespace velmo::filexfer {

std::vector<std::uint8_t> encodeHeader(std::string_view name, std::uint64_t size) {
  if (name.size() > kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<std::uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    name = name.substr(0, cut);
  }
  std::vector<std::uint8_t> out;
  out.reserve(11 + name.size());
  out.push_back(static_cast<std::uint8_t>(Kind::header));
  out.push_back(static_cast<std::uint8_t>(name.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  // Shift 56 emits the top byte first and shift 0 the lowest, giving the big-endian size.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  return out;
}

std::vector<std::uint8_t> encodeChunk(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(1 + data.size());
  out.push_back(static_cast<std::uint8_t>(Kind::chunk));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<std::uint8_t> encodeEnd() { return {static_cast<std::uint8_t>(Kind::end)}; }

std::optional<Header> parseHeader(std::span<const std::uint8_t> message) {
  if (message.size() < 11 || message[0] != static_cast<std::uint8_t>(Kind::header)) return std::nullopt;
  // The name length is big-endian: bytes 0x01 0x02 give n = 258, so the whole message must be 269
  // bytes.
  std::size_t n = (std::size_t(message[1]) << 8) | message[2];
  if (message.size() != 11 + n) return std::nullopt;
  Header h;
  h.name.assign(reinterpret_cast<const char*>(message.data() + 3), n);
  // Folds the last eight bytes in big-endian order; h.size starts at zero from Header's default.
  for (std::size_t i = 3 + n; i < message.size(); ++i) h.size = (h.size << 8) | message[i];
  return h;
}

}  // namespace velmo::filexfer
