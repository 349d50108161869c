// The capture loop's pacing rule and automatic quality, driven by a fake clock.

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "host/auto_quality.hpp"
#include "host/frame_pacer.hpp"

namespace velmo::test {
namespace {

using namespace std::chrono_literals;
using host::AutoQuality;
using host::FramePacer;
using host::QualitySetting;
using Clock = FramePacer::Clock;

const Clock::time_point t0 = Clock::time_point() + 1h;

TEST(FramePacerTest, AnAcknowledgingViewerHoldsOneLargeFrameInFlight) {
  FramePacer p;
  p.useAcks();
  EXPECT_TRUE(p.maySend(t0));
  p.sent(1, 200'000, t0);
  // No rate measured yet: a second frame waits for the first one's acknowledgement.
  EXPECT_FALSE(p.maySend(t0 + 10ms));
  p.acked(1, t0 + 200ms);
  EXPECT_TRUE(p.maySend(t0 + 200ms));
  EXPECT_NEAR(p.rate(), 1'000'000, 1);  // 200 kB in 200 ms

  // At 1 MB/s a second frame may follow when what is in flight drains within 20 ms...
  p.sent(2, 15'000, t0 + 200ms);
  EXPECT_TRUE(p.maySend(t0 + 201ms));
  p.sent(3, 15'000, t0 + 201ms);
  // ...but never a third, and not behind a frame that takes longer than that.
  EXPECT_FALSE(p.maySend(t0 + 202ms));
  p.acked(3, t0 + 260ms);  // covers frame 2 as well
  EXPECT_EQ(p.framesInFlight(), 0u);
  p.sent(4, 50'000, t0 + 260ms);
  EXPECT_FALSE(p.maySend(t0 + 261ms));
  // It may once the link should be within 20 ms of its end: 50 ms after it started, less 20.
  EXPECT_EQ(p.readyAt(t0 + 261ms), t0 + 290ms);
  EXPECT_TRUE(p.maySend(t0 + 290ms));
}

TEST(FramePacerTest, AcknowledgementsCoverEarlierFramesAcrossTheWrap) {
  FramePacer p;
  p.useAcks();
  p.sent(0xFFFF'FFFFu, 1000, t0);
  p.sent(0, 1000, t0 + 1ms);
  EXPECT_EQ(p.framesInFlight(), 2u);
  p.acked(0xFFFF'FFFFu, t0 + 5ms);
  EXPECT_EQ(p.framesInFlight(), 1u);
  p.acked(0, t0 + 6ms);
  EXPECT_EQ(p.framesInFlight(), 0u);
  // An acknowledgement of a frame never sent, or sent before acknowledgements began, is harmless.
  p.acked(77, t0 + 7ms);
  EXPECT_TRUE(p.maySend(t0 + 7ms));
}

TEST(FramePacerTest, AViewerThatStopsAcknowledgingDoesNotStopThePictureForGood) {
  FramePacer p;
  p.useAcks();
  p.sent(1, 500'000, t0);
  EXPECT_FALSE(p.maySend(t0 + 2s));
  EXPECT_TRUE(p.maySend(t0 + FramePacer::kAckPatience + 1ms));
}

TEST(FramePacerTest, TheRateFollowsTheLinkDownAndUp) {
  FramePacer p;
  p.useAcks();
  auto at = t0;
  std::uint32_t n = 0;
  // Each frame of `bytes` is acknowledged after crossing a link of `rate` bytes/s.
  auto frameAt = [&](double rate, std::uint64_t bytes) {
    p.sent(++n, bytes, at);
    at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / rate));
    p.acked(n, at);
    at += 5ms;  // the next capture
  };
  for (int i = 0; i < 20; ++i) frameAt(2'500'000, 100'000);
  EXPECT_NEAR(p.rate(), 2'500'000, 2'500);
  // Small frames say little about the rate and leave it alone.
  for (int i = 0; i < 5; ++i) frameAt(100'000, 1'000);
  EXPECT_NEAR(p.rate(), 2'500'000, 2'500);
  // The link slows: within the window the estimate falls to the new rate.
  for (int i = 0; i < 40; ++i) frameAt(600'000, 100'000);
  EXPECT_NEAR(p.rate(), 600'000, 600);
  // One frame that looks fast (its acknowledgement came late, the next one's on time) does
  // not move it...
  frameAt(5'000'000, 100'000);
  EXPECT_NEAR(p.rate(), 600'000, 600);
  // ...but a link that got faster does, within the window.
  for (int i = 0; i < 15; ++i) frameAt(5'000'000, 100'000);
  EXPECT_NEAR(p.rate(), 5'000'000, 5'000);
}

TEST(FramePacerTest, WithoutAcknowledgementsTheQueueHoldsAboutATenthOfASecond) {
  FramePacer p;
  // Nothing measured yet: a small queue is allowed, a larger one not.
  p.queued(FramePacer::kMinQueueBytes, t0);
  EXPECT_TRUE(p.maySend(t0));
  p.queued(FramePacer::kMinQueueBytes + 1, t0);
  EXPECT_FALSE(p.maySend(t0));

  // A busy queue drains at 2 MB/s: then it may hold 200 kB.
  std::uint64_t queue = 0;
  auto at = t0;
  for (int i = 0; i < 10; ++i) {
    p.sent(static_cast<std::uint32_t>(i + 1), 400'000, at);
    queue += 400'000;
    at += 200ms;
    queue -= 400'000;  // 2 MB/s for 200 ms
    p.queued(queue + 300'000, at);  // never empty
  }
  EXPECT_NEAR(p.rate(), 2'000'000, 20'000);
  p.queued(200'000, at);
  EXPECT_TRUE(p.maySend(at));
  p.queued(260'000, at);
  EXPECT_FALSE(p.maySend(at));
}

TEST(AutoQualityTest, SlowFramesLowerQualityFirstThenTheScale) {
  struct Case {
    QualitySetting from;
    double took;   // seconds the frame takes at the measured rate
    double share;  // of the frame's pixels
    QualitySetting to;
  } cases[] = {
      {{70, 100}, 0.30, 1.0, {58, 100}},  // over twice the target: quality down fast
      {{70, 100}, 0.10, 1.0, {66, 100}},  // somewhat slow: quality down
      {{32, 100}, 0.15, 1.0, {30, 75}},   // quality at its floor: the scale goes down
      {{30, 50}, 0.50, 1.0, {30, 50}},    // both at the bottom
      {{70, 100}, 0.03, 1.0, {72, 100}},  // a large frame crossed fast: quality up
      {{80, 75}, 0.02, 1.0, {80, 100}},   // quality at its top and room for more: the scale goes up
      {{80, 75}, 0.03, 1.0, {80, 75}},    // fast, but a larger scale might not be
      {{70, 75}, 0.02, 0.1, {70, 75}},    // a small frame says nothing about room to spare
      {{50, 100}, 0.06, 1.0, {50, 100}},  // inside the band: no change
  };
  for (const auto& c : cases) {
    AutoQuality a{80};
    // Bring it to the starting point through the same rules: a slow link pushes it down.
    while (a.setting().scale > c.from.scale) a.afterFrame(1'000'000, 1.0, 1'000'000, t0);
    while (a.setting().quality > c.from.quality) a.afterFrame(150'000, 1.0, 1'000'000, t0);
    while (a.setting().quality < c.from.quality) a.afterFrame(10'000, 1.0, 1'000'000, t0);
    ASSERT_EQ(a.setting(), c.from);
    a.afterFrame(static_cast<std::uint64_t>(c.took * 1'000'000), c.share, 1'000'000, t0);
    EXPECT_EQ(a.setting(), c.to) << c.from.quality << "/" << c.from.scale << " took " << c.took;
  }
}

// Bytes of a full-motion 1080p frame at a quality and scale, roughly as JPEG tiles of a
// photograph-like scrolling desktop come out.
double fullMotionBytes(QualitySetting s) {
  const double area = (s.scale / 100.0) * (s.scale / 100.0);
  return 480'000 * area * std::pow(2.0, (s.quality - 70) / 25.0);
}

TEST(AutoQualityTest, SettlesAtEveryLinkRateWithoutCycling) {
  for (double mbit : {5.0, 10.0, 20.0, 50.0}) {
    const double rate = mbit * 1e6 / 8;
    AutoQuality a{70};
    auto at = t0;
    int scaleChangesLate = 0;
    QualitySetting last = a.setting();
    for (int frame = 0; frame < 400; ++frame) {
      const auto bytes = static_cast<std::uint64_t>(fullMotionBytes(a.setting()));
      a.afterFrame(bytes, 1.0, rate, at);
      at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / rate)) + 10ms;
      a.tick(rate, at);
      if (frame >= 200 && a.setting().scale != last.scale) ++scaleChangesLate;
      last = a.setting();
    }
    const double took = fullMotionBytes(a.setting()) / rate;
    const double target = std::chrono::duration<double>(AutoQuality::kTarget).count();
    EXPECT_EQ(scaleChangesLate, 0) << mbit << " Mbit/s";
    // A frame crosses within the band around the target, faster only at the top quality, or
    // the setting is at its floor.
    const bool band = took <= 1.25 * target && (took >= 0.5 * target || a.setting().quality == 80);
    EXPECT_TRUE(band || a.setting() == (QualitySetting{30, 50}))
        << mbit << " Mbit/s: " << a.setting().quality << "/" << a.setting().scale << " takes " << took << " s";
  }
}

TEST(AutoQualityTest, ACalmScreenGetsItsScaleBackWhenTheLinkAffordsAFullFrame) {
  for (const auto& [rate, wantScale] : {std::pair{2'000'000.0, 75}, std::pair{200'000.0, 50}}) {
    AutoQuality a{70};
    // Motion on a slow link took it to half scale.
    while (a.setting().scale > 50) a.afterFrame(1'000'000, 1.0, 100'000, t0);
    // The last large frame: 60 kB for the whole picture at half scale.
    a.afterFrame(60'000, 1.0, rate, t0);
    a.tick(rate, t0 + 1s);
    EXPECT_EQ(a.setting().scale, 50) << "too early";
    a.tick(rate, t0 + AutoQuality::kCalmAfter + 1ms);
    // 60 kB × (75/50)² = 135 kB: within half a second at 2 MB/s, not at 200 kB/s.
    EXPECT_EQ(a.setting().scale, wantScale) << rate;
  }
}

}  // namespace
}  // namespace velmo::test
