#pragma once
// Sending one file over the "file" channel: header, chunks, end marker, with the amount
// waiting in the channel's send buffer kept near 2 MiB.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>

#include "util/error.hpp"

namespace velmo::filexfer {

// The part of a data channel a transfer needs; the WebRTC layer adapts its channel to it.
class Channel {
 public:
  virtual ~Channel() = default;
  // Queues one message, copying its bytes before returning; false when the channel
  // refused it (a transfer ignores that: a closed channel surfaces as a closed link).
  virtual bool send(std::span<const std::uint8_t> message) = 0;
  // Bytes queued on the channel and not yet handed to the network.
  virtual std::uint64_t bufferedAmount() = 0;
};

using SendProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;
using SendDone = std::function<void(util::Status)>;

// Above this many buffered bytes the sender waits before reading on.
inline constexpr std::uint64_t kMaxBuffered = 2u << 20;

// What `done` receives when the transfer was stopped from outside.
inline constexpr const char* kCancelledText = "передача прервана";

// Sends the file at `path` under its last path element ("\" and "/" both count as
// separators) and returns when the transfer is over. `done` is called exactly once: with
// success after the end marker, with the open or read error (no end marker after a read
// error), or with kCancelledText when `stop` is requested. `progress` may be empty.
void Send(std::stop_token stop, Channel& channel, const std::filesystem::path& path, const SendProgress& progress,
          const SendDone& done);

}  // namespace velmo::filexfer
