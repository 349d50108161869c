#include "host/frame_pacer.hpp"

#include <algorithm>
#include <vector>

namespace velmo::host {

namespace {

double seconds(FramePacer::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Frame numbers wrap after 2^32 - 1; `a` is at or after `b` when it lies less than half the
// number space ahead.
bool atOrAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

}  // namespace

void FramePacer::sent(std::uint32_t frame, std::uint64_t bytes, Clock::time_point at) {
  handed_ += bytes;
  if (acking_) inFlight_.push_back({frame, bytes, at});
}

void FramePacer::acked(std::uint32_t frame, Clock::time_point at) {
  while (!inFlight_.empty() && atOrAfter(frame, inFlight_.front().frame)) {
    const Flight f = inFlight_.front();
    inFlight_.pop_front();
    // The link could start on this frame when it was sent, or when the one before it
    // arrived, whichever came later.
    const auto start = lastAck_ ? std::max(f.sentAt, *lastAck_) : f.sentAt;
    if (f.bytes >= kMinSampleBytes && at > start) addSample(at, static_cast<double>(f.bytes) / seconds(at - start));
    lastAck_ = std::max(lastAck_.value_or(at), at);
  }
}

void FramePacer::queued(std::uint64_t bytes, Clock::time_point at) {
  const std::uint64_t drained = handed_ > bytes ? handed_ - bytes : 0;
  if (acking_) {
    queuedNow_ = bytes;
    return;
  }
  // Only while the queue stayed busy does its draining show the link's rate; a queue that
  // ran empty shows how fast the screen changed.
  if (drainedAt_ && queuedNow_ > 0 && bytes > 0 && at - *drainedAt_ >= std::chrono::milliseconds(100)) {
    addSample(at, static_cast<double>(drained - drainedMark_) / seconds(at - *drainedAt_));
  }
  if (!drainedAt_ || at - *drainedAt_ >= std::chrono::milliseconds(100) || queuedNow_ == 0 || bytes == 0) {
    drainedAt_ = at;
    drainedMark_ = drained;
  }
  queuedNow_ = bytes;
}

void FramePacer::addSample(Clock::time_point at, double rate) {
  samples_.push_back({at, rate});
  while (!samples_.empty() && at - samples_.front().at > kRateWindow) samples_.pop_front();
  std::vector<double> rates;
  rates.reserve(samples_.size());
  for (const auto& s : samples_) rates.push_back(s.rate);
  auto middle = rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2);
  std::nth_element(rates.begin(), middle, rates.end());
  rate_ = *middle;
}

void FramePacer::forgetStale(Clock::time_point now) const {
  while (!inFlight_.empty() && now - inFlight_.front().sentAt > kAckPatience) inFlight_.pop_front();
}

std::uint64_t FramePacer::bytesInFlight() const {
  std::uint64_t sum = 0;
  for (const auto& f : inFlight_) sum += f.bytes;
  return sum;
}

FramePacer::Clock::time_point FramePacer::readyAt(Clock::time_point now) const {
  constexpr auto never = Clock::time_point::max();
  if (!acking_) {
    const auto drainable = static_cast<std::uint64_t>(rate_ * seconds(kQueueTarget));
    return queuedNow_ <= std::max(kMinQueueBytes, drainable) ? now : never;
  }
  forgetStale(now);
  if (inFlight_.empty()) return now;
  if (inFlight_.size() >= kMaxFramesInFlight || rate_ <= 0) return never;
  // The link started on the oldest frame when it was sent or when the one before it arrived;
  // at the measured rate everything in flight is through by then plus its bytes' time.
  const auto start = lastAck_ ? std::max(inFlight_.front().sentAt, *lastAck_) : inFlight_.front().sentAt;
  const auto drained = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(bytesInFlight()) / rate_));
  return std::max(now, drained - kOverlap);
}

}  // namespace velmo::host
