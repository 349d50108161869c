#pragma once
// The file the transfer benchmarks send: `megabytes` MiB of pseudo-random bytes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

inline void writeSourceFile(const std::filesystem::path& path, std::uint64_t megabytes) {
  std::vector<char> block(1 << 20);
  std::mt19937 rng(1);
  for (auto& c : block) c = static_cast<char>(rng());
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t i = 0; i < megabytes; ++i) out.write(block.data(), block.size());
}
