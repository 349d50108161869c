/*
 * Fills a buffer from OpenSSL's RAND_bytes. A failure prints to stderr and aborts, and an empty
 * span returns at once.
 */
#include "util/random.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace velmo::util {

void secureRandom(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("velmo: the system random source failed\n", stderr);
    std::abort();
  }
}

}  // namespace velmo::util
