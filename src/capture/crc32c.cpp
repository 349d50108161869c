/*
 * Computes CRC-32C with one of two kernels chosen once per process. One is a slicing-by-8 table
 * walk; the other, on x86 processors with SSE4.2, uses the crc32 instruction over three
 * interleaved streams. Both kernels work on the raw register, and the public functions invert it
 * on the way in and out. crc32c and crc32cPieces each keep their chosen kernel in a function-local
 * static. The pieces variant loops inside the kernel, so each short checksum costs no call through
 * the pointer.
 */
#include "capture/crc32c.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
// Defined only for x86 builds; everything SSE4.2 below is compiled out elsewhere.
#define VELMO_CRC32C_X86 1
#endif

namespace velmo::capture {
namespace {

constexpr std::uint32_t kPoly = 0x82F63B78u;

// Slicing-by-8: table k gives the register effect of a byte followed by k zero bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Shifts byte i through the register one bit at a time, so t[0][i] is the register after byte
    // i is fed in from zero; t[0][0] is 0.
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? kPoly : 0);
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = makeTables();

// The raw register (no inversions) after `size` bytes.
std::uint32_t tableUpdate(std::uint32_t c, const std::uint8_t* p, std::size_t size) {
  // XORing the register into the low four bytes of the loaded word matches the stream order only
  // on little-endian machines. Big-endian machines use the bytewise loop for all input.
  if constexpr (std::endian::native == std::endian::little) {
    for (; size >= 8; size -= 8, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      word ^= c;
      // Byte 0 of the word has seven bytes after it and so uses table 7; byte 7 uses table 0.
      c = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^ kTables[5][(word >> 16) & 0xFF] ^
          kTables[4][(word >> 24) & 0xFF] ^ kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
          kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
    }
  }
  // Handles the 0 to 7 bytes left over, or every byte on big-endian machines.
  for (; size > 0; --size, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFF];
  return c;
}

#ifdef VELMO_CRC32C_X86

// Three streams run side by side because the instruction's latency is three times its
// throughput; their registers are then combined by "shifting" the earlier ones over the bytes
// that followed them (the effect of that many zero bytes, which is linear in the register and
// so comes from a table per register byte). Short blocks fit a 512-byte row of a 128-pixel
// tile (3 × 168 = 504); long blocks serve bigger buffers.
constexpr std::size_t kShortBlock = 168;
constexpr std::size_t kLongBlock = 8 * kShortBlock;

using ShiftTable = std::array<std::array<std::uint32_t, 256>, 4>;

// Feeds `zeros` zero bytes through the bytewise step. It runs only at compile time, for 168 and
// 1344 bytes.
constexpr std::uint32_t shiftByZeros(std::uint32_t c, std::size_t zeros) {
  for (std::size_t i = 0; i < zeros; ++i) c = (c >> 8) ^ kTables[0][c & 0xFF];
  return c;
}

constexpr ShiftTable makeShiftTable(std::size_t zeros) {
  std::array<std::uint32_t, 32> basis{};
  // Shifting over zero bytes is linear in the register, so each single bit's image is enough: any
  // register is the XOR of its set bits' images.
  for (std::size_t bit = 0; bit < 32; ++bit) basis[bit] = shiftByZeros(std::uint32_t{1} << bit, zeros);
  ShiftTable t{};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t v = 0; v < 256; ++v)
      for (std::size_t bit = 0; bit < 8; ++bit)
        if (v & (std::size_t{1} << bit)) t[k][v] ^= basis[8 * k + bit];
  return t;
}

constexpr ShiftTable kShortShift = makeShiftTable(kShortBlock);
constexpr ShiftTable kLongShift = makeShiftTable(kLongBlock);

inline std::uint32_t shift(const ShiftTable& t, std::uint32_t c) {
  return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
}

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

template <std::size_t kBlock>
__attribute__((target("sse4.2"))) std::uint32_t threeStreams(std::uint32_t c, const std::uint8_t*& p,
                                                              std::size_t& size, const ShiftTable& t) {
  // Processes only whole groups of three blocks. A tail shorter than 3 × kBlock stays in p and
  // size for the next stage.
  while (size >= 3 * kBlock) {
    // Only stream a carries the incoming register. b and d start from zero, which lets their
    // results be XORed in after the earlier streams are shifted.
    std::uint64_t a = c, b = 0, d = 0;
    for (std::size_t i = 0; i < kBlock; i += 8) {
      a = _mm_crc32_u64(a, load64(p + i));
      b = _mm_crc32_u64(b, load64(p + kBlock + i));
      d = _mm_crc32_u64(d, load64(p + 2 * kBlock + i));
    }
    // Shifts a over block b and XORs in b, then shifts that over block d and XORs in d, giving the
    // register over all three blocks. One table serves both shifts because the blocks are the same
    // length.
    c = shift(t, shift(t, static_cast<std::uint32_t>(a)) ^ static_cast<std::uint32_t>(b)) ^
        static_cast<std::uint32_t>(d);
    p += 3 * kBlock;
    size -= 3 * kBlock;
  }
  return c;
}

__attribute__((target("sse4.2"))) std::uint32_t sse42Update(std::uint32_t c, const std::uint8_t* p,
                                                            std::size_t size) {
  // Long groups run first, then short ones. For example, 1000 bytes are too few for a long group
  // (4032), so they give one short group of 504 bytes, then 62 eight-byte steps and no single
  // bytes.
  c = threeStreams<kLongBlock>(c, p, size, kLongShift);
  c = threeStreams<kShortBlock>(c, p, size, kShortShift);
  std::uint64_t wide = c;
  for (; size >= 8; size -= 8, p += 8) wide = _mm_crc32_u64(wide, load64(p));
  c = static_cast<std::uint32_t>(wide);
  for (; size > 0; --size, ++p) c = _mm_crc32_u8(c, *p);
  return c;
}

#endif

using Kernel = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

// Off x86, cpuHasSse42 is false, so the table kernel is chosen.
Kernel chooseKernel() { return cpuHasSse42() ? &crc32cSse42 : &crc32cTable; }

// One loop over all the pieces, so the short checksums cost no call each.
using PiecesKernel = void (*)(const std::uint8_t*, std::size_t, std::size_t, std::uint32_t*);

void tablePieces(const std::uint8_t* p, std::size_t size, std::size_t piece, std::uint32_t* out) {
  // Each piece starts from all ones and is inverted at the end, matching crc32c(0, piece). With
  // size 10 and piece 4 it writes three values, over 4, 4 and 2 bytes. piece must be nonzero when
  // size is.
  for (std::size_t at = 0; at < size; at += piece) *out++ = ~tableUpdate(~0u, p + at, std::min(piece, size - at));
}

#ifdef VELMO_CRC32C_X86
__attribute__((target("sse4.2"))) void sse42Pieces(const std::uint8_t* p, std::size_t size, std::size_t piece,
                                                   std::uint32_t* out) {
  for (std::size_t at = 0; at < size; at += piece) *out++ = ~sse42Update(~0u, p + at, std::min(piece, size - at));
}
#endif

PiecesKernel choosePiecesKernel() {
#ifdef VELMO_CRC32C_X86
  if (cpuHasSse42()) return &sse42Pieces;
#endif
  return &tablePieces;
}

}  // namespace

bool cpuHasSse42() {
#ifdef VELMO_CRC32C_X86
  // A runtime check of the running processor, separate from what the build targets.
  return __builtin_cpu_supports("sse4.2");
#else
  return false;
#endif
}

std::uint32_t crc32cTable(std::uint32_t crc, const void* data, std::size_t size) {
  // Inverting on entry and on exit is what lets an earlier result be passed back in as crc. A crc
  // of 0 starts a fresh checksum.
  return ~tableUpdate(~crc, static_cast<const std::uint8_t*>(data), size);
}

std::uint32_t crc32cSse42(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef VELMO_CRC32C_X86
  return ~sse42Update(~crc, static_cast<const std::uint8_t*>(data), size);
#else
  // Off x86, the SSE4.2 entry point falls back to the table.
  return crc32cTable(crc, data, size);
#endif
}

std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size) {
  // The kernel is chosen on the first call; the language makes that initialisation thread-safe.
  static const Kernel kernel = chooseKernel();
  return kernel(crc, data, size);
}

void crc32cPieces(const void* data, std::size_t size, std::size_t piece, std::uint32_t* out) {
  static const PiecesKernel kernel = choosePiecesKernel();
  kernel(static_cast<const std::uint8_t*>(data), size, piece, out);
}

}  // namespace velmo::capture
