#pragma once
// CRC-32C (Castagnoli polynomial, reflected form 0x82F63B78, the usual initial value and final
// inversion). Results chain: crc32c(crc32c(0, a), b) equals crc32c(0, a followed by b).
// The SSE4.2 instruction is used when the processor has it, a table otherwise.

#include <cstddef>
#include <cstdint>

namespace velmo::capture {

std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size);

// The CRC-32C of each `piece` bytes of `data` on its own (the last piece may be shorter),
// into out[0 … ceil(size / piece) - 1]: many short checksums in one call.
void crc32cPieces(const void* data, std::size_t size, std::size_t piece, std::uint32_t* out);

// The two implementations behind crc32c, for tests and benchmarks that compare them.
std::uint32_t crc32cTable(std::uint32_t crc, const void* data, std::size_t size);
std::uint32_t crc32cSse42(std::uint32_t crc, const void* data, std::size_t size);  // only if cpuHasSse42()
bool cpuHasSse42();

}  // namespace velmo::capture
