#pragma once
// How much picture the capture loop may have on its way to the viewer, and how fast the link
// carries it.
//
// A remote screen must follow the user's hand: a frame that waits behind others shows the
// past. So the host keeps the picture in flight small, measured, not guessed:
// - A viewer that acknowledges frame ends has at most two frames unacknowledged, the second
//   only once what is in flight should drain within a few tens of milliseconds at the
//   measured rate: it is captured and encoded while the link finishes the first, so the link
//   does not idle through the encoding and the second frame waits only briefly behind it.
//   The link's delivery rate comes from the acknowledgements: the bytes of each frame over
//   the time from when the link could start on it to its acknowledgement.
// - Without acknowledgements (an older or independent viewer) the channel's own queue is
//   what can be seen; a new frame goes out only while that queue would drain in about
//   100 ms at the rate it has been draining.
// Skipping a frame loses nothing: the tile hashes still describe what was last sent, so the
// next frame carries every change made meanwhile.
//
// Plain state without a clock of its own: every call gets the time, so tests drive it with
// a fake one. Not thread-safe; the capture loop owns it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace velmo::host {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // From now on the viewer acknowledges frame ends.
  void useAcks() { acking_ = true; }
  bool acking() const { return acking_; }

  // A frame of `bytes` went to the channel at `at` with frame-end number `frame`.
  void sent(std::uint32_t frame, std::uint64_t bytes, Clock::time_point at);
  // The viewer drew frame `frame`, and so every frame before it.
  void acked(std::uint32_t frame, Clock::time_point at);
  // The channel's queue as seen at `at` (what was handed over and has not left yet).
  void queued(std::uint64_t bytes, Clock::time_point at);

  // Whether a new frame may go out at `now`.
  bool maySend(Clock::time_point now) const { return readyAt(now) <= now; }
  // When a new frame may go out, if nothing else happens: `now` when it may already, a later
  // time when only the link's progress is awaited, time_point::max() when only an
  // acknowledgement or a change of the queue can open the way.
  Clock::time_point readyAt(Clock::time_point now) const;

  // Bytes per second the link carries, as measured; 0 until there is a measurement.
  double rate() const { return rate_; }

  // Frames unacknowledged and their bytes (acknowledging viewers only).
  std::size_t framesInFlight() const { return inFlight_.size(); }
  std::uint64_t bytesInFlight() const;

  // The parts of the rule, for the capture loop's figures and the tests.
  static constexpr std::size_t kMaxFramesInFlight = 2;
  // A second frame may follow the first once what is in flight should drain within this time.
  static constexpr auto kOverlap = std::chrono::milliseconds(20);
  // Without acknowledgements: the queue may hold what drains within this time...
  static constexpr auto kQueueTarget = std::chrono::milliseconds(100);
  // ...and at least this much, so that a link not measured yet still gets its first frames.
  static constexpr std::uint64_t kMinQueueBytes = 64 * 1024;
  // A frame unacknowledged for this long counts as gone: a viewer that stopped acknowledging
  // must not stop the picture for good.
  static constexpr auto kAckPatience = std::chrono::seconds(3);
  // Frames smaller than this take mostly the round trip, which says little about the rate.
  static constexpr std::uint64_t kMinSampleBytes = 16 * 1024;
  // The rate is the median delivery of the frames acknowledged over this window, so it
  // follows the link both ways, and one frame whose acknowledgement came late (a viewer off
  // its core for a moment) and made the next look fast does not move it.
  static constexpr auto kRateWindow = std::chrono::seconds(2);

 private:
  struct Flight {
    std::uint32_t frame;
    std::uint64_t bytes;
    Clock::time_point sentAt;
  };
  struct Sample {
    Clock::time_point at;
    double rate;
  };
  void addSample(Clock::time_point at, double rate);
  void forgetStale(Clock::time_point now) const;

  bool acking_ = false;
  // Dropped from the front when acknowledged or stale; forgetStale is logically const.
  mutable std::deque<Flight> inFlight_;
  std::optional<Clock::time_point> lastAck_;
  std::deque<Sample> samples_;
  double rate_ = 0;

  // Without acknowledgements.
  std::uint64_t handed_ = 0;       // every byte handed to the channel
  std::uint64_t queuedNow_ = 0;    // the channel's queue as last seen
  std::uint64_t drainedMark_ = 0;  // bytes gone from the queue at the last measurement
  std::optional<Clock::time_point> drainedAt_;
};

}  // namespace velmo::host
