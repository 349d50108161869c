#pragma once
// Bytes from the operating system's cryptographic random source (OpenSSL's DRBG).

#include <cstdint>
#include <span>

namespace velmo::util {

// Fills out; a failure of the random source cannot be worked around, so it ends the process.
void secureRandom(std::span<std::uint8_t> out);

}  // namespace velmo::util
