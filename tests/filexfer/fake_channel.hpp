#pragma once
// A file channel in memory for transfer tests.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "filexfer/send.hpp"

namespace velmo::test {

// Records what is sent and reports a buffered amount the test controls.
class FakeChannel : public filexfer::Channel {
 public:
  bool send(std::span<const std::uint8_t> m) override {
    std::lock_guard lock(mu_);
    messages_.emplace_back(m.begin(), m.end());
    return true;
  }
  std::uint64_t bufferedAmount() override { return buffered.load(); }

  std::vector<std::vector<std::uint8_t>> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

  std::atomic<std::uint64_t> buffered{0};

 private:
  std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> messages_;
};

}  // namespace velmo::test
