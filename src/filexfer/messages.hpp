#pragma once
// Messages of the "file" channel. One file is a header, chunks of file content in order,
// and an end marker; the channel carries one file at a time in each direction.
//
//   header: 1, name length N (2 bytes, big-endian), N bytes of UTF-8 name,
//           size (8 bytes, big-endian; 0 when unknown) — exactly 11 + N bytes
//   chunk:  2, then 1 to 16384 bytes of content
//   end:    3

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::filexfer {

enum class Kind : std::uint8_t { header = 1, chunk = 2, end = 3 };

inline constexpr std::size_t kChunkSize = 16384;
inline constexpr std::size_t kMaxNameBytes = 0xFFFF;

struct Header {
  std::string name;
  std::uint64_t size = 0;

  bool operator==(const Header&) const = default;
};

// Names longer than the length field allows are cut at a character boundary.
std::vector<std::uint8_t> encodeHeader(std::string_view name, std::uint64_t size);
std::vector<std::uint8_t> encodeChunk(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> encodeEnd();

// A header message whose length agrees with its name length; nothing otherwise.
std::optional<Header> parseHeader(std::span<const std::uint8_t> message);

}  // namespace velmo::filexfer
