#pragma once
// A reliable, ordered data channel of a peer connection.
//
// Handlers run on the channel's own event thread, one message at a time and in order, never
// on a WebRTC library thread: a slow handler delays only this channel. Install handlers
// before the channel can open (right after creating it, or inside the peer's OnDataChannel
// handler for a channel the remote side opened; its events wait until that handler returns).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace velmo::rtc {

enum class ChannelState { Connecting, Open, Closing, Closed };

class DataChannel {
 public:
  // The largest message the transport carries. The library accepts a larger send and then
  // closes the channel, so Send refuses it instead.
  static constexpr std::size_t MaxMessageSize = 262144;

  virtual ~DataChannel() = default;

  virtual std::string Label() const = 0;
  virtual ChannelState State() const = 0;

  // Runs once when the channel opens, or soon after installation when it is open already.
  virtual void OnOpen(std::function<void()> handler) = 0;
  // Every message, text or binary alike; the bytes are valid during the call only.
  virtual void OnMessage(std::function<void(std::span<const std::uint8_t>)> handler) = 0;

  // Queues one binary message. Fails when the channel is not open, when the message is
  // larger than MaxMessageSize (the channel stays open) or when the library refuses it.
  virtual util::Status Send(std::span<const std::uint8_t> message) = 0;
  util::Status Send(std::string_view message) {
    return Send(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  }

  // Queues several binary messages in order, all handed over at once (a frame's tiles cost the
  // caller one wait, not one per tile). Fails like Send; a failure part of the way through
  // leaves the messages before it queued.
  virtual util::Status SendAll(std::span<const std::vector<std::uint8_t>> messages) {
    for (const auto& m : messages) {
      if (auto s = Send(m); !s) return s;
    }
    return {};
  }

  // Received messages wait for the message handler, one at a time. A sender that outpaces a
  // slow handler (a disk, a decoder) would grow that queue without limit, so it holds at most
  // this many bytes (unless the factory settings say otherwise); beyond it the channel
  // closes, the rest of the queue is dropped and the overflow handler runs.
  static constexpr std::size_t MaxIncomingBytes = 64 * 1024 * 1024;
  // Runs once, on the channel's event thread, when the incoming queue overflowed.
  virtual void OnOverflow(std::function<void()> handler) = 0;

  // Bytes queued for sending and not yet handed to the transport.
  virtual std::uint64_t BufferedAmount() const = 0;

  virtual void Close() = 0;
};

}  // namespace velmo::rtc
