#pragma once
// Keeps the local clipboard and the peer's in step. The polling task sends what changed
// locally; Apply writes what the peer sent. Both record the SHA-256 of the payload, so a
// content that just arrived from the peer is not sent back, and the same content is sent
// once however long it stays on the clipboard.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "clip/clipboard.hpp"

namespace velmo::clip {

class Syncer {
 public:
  // Sends one payload to the peer; false when the channel refused it (the content is
  // still considered seen, so it is not retried).
  using SendFn = std::function<bool(std::span<const std::uint8_t>)>;

  Syncer(std::shared_ptr<Clipboard> cb, SendFn send);

  // The polling task: remembers what is on the clipboard now without sending it, then
  // polls every 700 ms until stop is requested. May be run again after it returned; the
  // last digest is kept across runs.
  void Run(std::stop_token stop);

  // One poll: sends the clipboard content if it differs from the last one seen.
  void pollOnce();

  // Writes a payload from the peer to the local clipboard, remembering it first so the
  // next poll does not echo it. Empty and unknown payloads are ignored.
  void Apply(std::span<const std::uint8_t> payload);

 private:
  using Digest = std::array<std::uint8_t, 32>;

  // Records the payload's digest; true when it equals the previous one.
  bool remember(std::span<const std::uint8_t> payload);

  const std::shared_ptr<Clipboard> cb_;
  const SendFn send_;

  std::mutex mu_;  // guards last_ and have_
  Digest last_{};
  bool have_ = false;
};

}  // namespace velmo::clip
