/*
 * Tests the CRC-32C functions. The table kernel, the dispatching crc32c and, where the CPU has
 * SSE4.2, the hardware kernel must match known vectors and each other, and crc32cPieces must give
 * each piece its own checksum. crc32cTable is the reference the other results are compared with.
 * Each kernel takes a starting value, so a checksum can be continued over more bytes.
 */
#include "capture/crc32c.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmo::capture {
namespace {

using Kernel = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

std::vector<std::pair<const char*, Kernel>> kernels() {
  std::vector<std::pair<const char*, Kernel>> all{{"table", &crc32cTable}, {"dispatch", &crc32c}};
  // The hardware kernel is only tested where cpuHasSse42 reports it; elsewhere two kernels are
  // checked.
  if (cpuHasSse42()) all.push_back({"sse42", &crc32cSse42});
  return all;
}

// Builds n bytes from at(i), for the patterned vectors below.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t (*at)(std::size_t)) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = at(i);
  return out;
}

TEST(Crc32c, KnownVectors) {
  const std::string digits = "123456789";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint32_t crc;
  } cases[] = {
      {"empty", {}, 0x00000000},
      {"digits", std::vector<std::uint8_t>(digits.begin(), digits.end()), 0xE3069283},
      // The iSCSI test patterns.
      {"32 zeros", bytes(32, [](std::size_t) -> std::uint8_t { return 0x00; }), 0x8A9136AA},
      {"32 ones", bytes(32, [](std::size_t) -> std::uint8_t { return 0xFF; }), 0x62A8AB43},
      {"ascending", bytes(32, [](std::size_t i) { return static_cast<std::uint8_t>(i); }), 0x46DD794E},
      {"descending", bytes(32, [](std::size_t i) { return static_cast<std::uint8_t>(31 - i); }), 0x113FDB5C},
  };
  // Each vector starts from 0, and the empty one must stay 0.
  for (auto [kernel, fn] : kernels())
    for (const Case& c : cases) EXPECT_EQ(fn(0, c.data.data(), c.data.size()), c.crc) << kernel << ": " << c.name;
}

// The interleaved streams only run on buffers of 504 bytes and more, and switch block size at
// 4032: lengths around those edges, at every alignment, must agree with the plain table.
TEST(Crc32c, ImplementationsAgreeOnRandomData) {
  // A fixed seed makes every failing length and offset reproducible.
  std::mt19937 rng(7);
  // The 8 spare bytes let the longest length, 20000, start at any offset from 0 to 7.
  std::vector<std::uint8_t> buffer(20000 + 8);
  for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
  std::vector<std::size_t> lengths;
  // Every length up to 600 covers both sides of the 504-byte edge.
  for (std::size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  for (std::size_t n : {1000u, 1007u, 4031u, 4032u, 4033u, 4536u, 4544u, 8064u, 8568u, 12096u, 20000u}) lengths.push_back(n);
  for (int i = 0; i < 50; ++i) lengths.push_back(rng() % 20000);

  for (auto [kernel, fn] : kernels()) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      for (std::size_t n : lengths) {
        const std::uint8_t* p = buffer.data() + offset;
        // A fresh random starting value per call checks that each kernel honours it.
        const std::uint32_t seed = static_cast<std::uint32_t>(rng());
        ASSERT_EQ(fn(seed, p, n), crc32cTable(seed, p, n)) << kernel << " offset " << offset << " length " << n;
      }
    }
  }
}

TEST(Crc32c, ChainingEqualsOnePass) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(9000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (auto [kernel, fn] : kernels()) {
    const std::uint32_t whole = fn(0, data.data(), data.size());
    // Feeding the prefix's checksum in as the starting value for the rest must give the one-pass
    // result. Splits at 0 and 9000 leave one side empty.
    for (std::size_t split : {0u, 1u, 7u, 504u, 512u, 4033u, 8999u, 9000u})
      EXPECT_EQ(fn(fn(0, data.data(), split), data.data() + split, data.size() - split), whole)
          << kernel << " split at " << split;
  }
}

// Each piece's checksum is that piece's own, the last one shorter when the size is not a
// multiple of the piece.
TEST(Crc32c, PiecesAreChecksummedOnTheirOwn) {
  std::vector<std::uint8_t> data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t piece : {1u, 32u, 33u, 100u, 128u}) {
    // Rounds up: piece 33 gives (100 + 32) / 33 = 4 checksums, the last over 100 - 99 = 1 byte;
    // piece 128 gives one over all 100.
    std::vector<std::uint32_t> got((data.size() + piece - 1) / piece, 0);
    crc32cPieces(data.data(), data.size(), piece, got.data());
    for (std::size_t k = 0; k < got.size(); ++k) {
      const std::size_t at = k * piece;
      // Each piece is checksummed from 0, over at most piece bytes.
      EXPECT_EQ(got[k], crc32cTable(0, data.data() + at, std::min(piece, data.size() - at))) << piece << " #" << k;
    }
  }
}

}  // namespace
}  // namespace velmo::capture
