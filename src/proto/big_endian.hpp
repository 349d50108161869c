/*
 * Writes split a value into halves, high half first, down to single bytes, and reads join them the
 * same way. For example, put32 of 0x01020304 stores 01 02 03 04, and get32 returns it from those
 * bytes. put16 keeps only the low 16 bits of v.
 */
#pragma once
// Unsigned big-endian numbers in binary messages, read and written in place.

#include <cstdint>

namespace velmo::proto::be {

inline void put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

inline void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v & 0xFFFF);
}

inline void put64(std::uint8_t* p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v >> 32));
  put32(p + 4, static_cast<std::uint32_t>(v));
}

inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

inline std::uint32_t get32(const std::uint8_t* p) { return std::uint32_t{get16(p)} << 16 | get16(p + 2); }

inline std::uint64_t get64(const std::uint8_t* p) { return std::uint64_t{get32(p)} << 32 | get32(p + 4); }

}  // namespace velmo::proto::be
