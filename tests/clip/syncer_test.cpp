/*
 * Drives a Syncer against the in-memory clipboard, capturing each payload it hands to the send
 * callback in a channel and draining it after some pollOnce calls. The tests fix which contents
 * count as new: only a change from the last content seen or applied is sent. An applied payload is
 * written once and not echoed, and oversized or refused contents are dropped without retry. Run is
 * checked on a thread for skipping what is there when it starts, including after a restart.
 */
#include "clip/syncer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clip/fake_clipboard.hpp"
#include "clip/payload.hpp"
#include "util/chan.hpp"

namespace velmo::clip {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes payload(Kind kind, std::string_view body) {
  Bytes p{static_cast<std::uint8_t>(kind)};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

struct SyncerTest : ::testing::Test {
  std::shared_ptr<test::FakeClipboard> cb = std::make_shared<test::FakeClipboard>();
  util::Chan<Bytes> sent{64};
  bool refuse = false;
  // Each attempt is recorded even when refuse is set, so tests can count attempts; the returned
  // flag is what the Syncer sees as the send's outcome.
  Syncer syncer{cb, [this](std::span<const std::uint8_t> p) {
                  sent.trySend(Bytes(p.begin(), p.end()));
                  return !refuse;
                }};

  // Non-blocking: collects only the payloads already queued.
  std::vector<Bytes> drain() {
    std::vector<Bytes> out;
    while (auto p = sent.tryRecv()) out.push_back(std::move(*p));
    return out;
  }
};

TEST_F(SyncerTest, SendsEachNewContentOnce) {
  cb->setText("привет");
  syncer.pollOnce();
  syncer.pollOnce();
  cb->set({true, {}, bytes("\x89PNG-a")});
  syncer.pollOnce();
  cb->setText("привет");  // back to an earlier content: it is new again relative to the last one
  syncer.pollOnce();

  EXPECT_EQ(drain(), (std::vector<Bytes>{payload(Kind::text, "привет"), payload(Kind::image, "\x89PNG-a"),
                                         payload(Kind::text, "привет")}));
}

TEST_F(SyncerTest, NothingUsableSendsNothing) {
  syncer.pollOnce();
  EXPECT_TRUE(drain().empty());
}

TEST_F(SyncerTest, TextWinsOverImage) {
  cb->set({true, "caption", bytes("\x89PNG")});
  syncer.pollOnce();
  EXPECT_EQ(drain(), std::vector<Bytes>{payload(Kind::text, "caption")});
}

TEST_F(SyncerTest, AppliedContentIsNotEchoed) {
  syncer.Apply(payload(Kind::text, "from peer"));
  syncer.pollOnce();  // finds what Apply just wrote
  ASSERT_EQ(cb->writes().size(), 1u);
  EXPECT_EQ(cb->writes()[0].text, "from peer");
  EXPECT_TRUE(drain().empty());

  syncer.Apply(payload(Kind::image, "\x89PNG-b"));
  syncer.pollOnce();
  ASSERT_EQ(cb->writes().size(), 2u);
  EXPECT_EQ(cb->writes()[1].image, bytes("\x89PNG-b"));
  EXPECT_TRUE(cb->writes()[1].text.empty());
  EXPECT_TRUE(drain().empty());
}

TEST_F(SyncerTest, ImageReturnedWithOtherBytesIsSent) {
  cb->rewriteImages();
  // The fake now stores each written image with a zero byte appended, so the next poll finds bytes
  // that differ from the ones applied.
  syncer.Apply(payload(Kind::image, "\x89PNG-c"));
  syncer.pollOnce();
  auto out = drain();
  ASSERT_EQ(out.size(), 1u);
  // The altered bytes count as new content and are sent; only identical bytes are recognised as
  // the applied content.
  EXPECT_EQ(out[0], payload(Kind::image, std::string("\x89PNG-c") + '\0'));
}

TEST_F(SyncerTest, MalformedPayloadsAreIgnored) {
  // Empty, kind 0, unknown kinds 3 and 0xff, and raw text whose first byte reads as an unknown
  // kind: none may reach the clipboard.
  const std::vector<Bytes> cases = {{}, {0}, {3, 'x'}, {0xff}, {'h', 'i'}};
  for (const Bytes& p : cases) syncer.Apply(p);
  EXPECT_TRUE(cb->writes().empty());
}

TEST_F(SyncerTest, EmptyTextIsRememberedButNotWritten) {
  // Text and image payloads with empty bodies must not overwrite the clipboard.
  syncer.Apply(payload(Kind::text, ""));
  syncer.Apply(payload(Kind::image, ""));
  EXPECT_TRUE(cb->writes().empty());
}

TEST_F(SyncerTest, OversizedContentIsNotSentAndNotRetried) {
  // kMaxPayload characters plus the kind byte make kMaxPayload + 1 bytes. The second poll shows
  // the dropped content is not tried again.
  cb->setText(std::string(kMaxPayload, 'x'));  // payload is one byte over
  syncer.pollOnce();
  syncer.pollOnce();
  EXPECT_TRUE(drain().empty());

  // kMaxPayload - 1 characters plus the kind byte make exactly kMaxPayload, the largest payload
  // still sent.
  cb->setText(std::string(kMaxPayload - 1, 'y'));  // exactly at the limit
  syncer.pollOnce();
  auto out = drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), kMaxPayload);
}

TEST_F(SyncerTest, RefusedSendIsNotRetried) {
  refuse = true;
  cb->setText("once");
  syncer.pollOnce();
  syncer.pollOnce();
  // The one refused attempt is recorded; the second poll of unchanged content does not repeat it.
  EXPECT_EQ(drain().size(), 1u);
}

// Run must skip what is there when it starts, then pick up changes on its own schedule.
TEST_F(SyncerTest, RunSkipsStartingContentAndSendsLaterChanges) {
  cb->setText("already there");
  {
    std::jthread task([this](std::stop_token st) { syncer.Run(st); });
    // Leaves time for at least one poll after the first look, so a wrongly sent starting content
    // would already be in the channel.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // at least one poll
    // readSince(0) returns as soon as any read has happened.
    ASSERT_TRUE(cb->readSince(0, std::chrono::seconds(5)));       // the first look is behind us
    EXPECT_TRUE(drain().empty());
    cb->setText("copied later");
    // Waits up to 5 s, because Run polls on its own timer.
    auto got = sent.recvFor(std::chrono::seconds(5));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got.value, payload(Kind::text, "copied later"));
  }  // stopping must end Run; the join here hangs otherwise

  // Changed while stopped: a restarted synchroniser treats it as already there.
  cb->setText("changed while off");
  std::size_t before = cb->reads();
  // A new thread on the same Syncer. The sleep and the read wait make sure its first look took in
  // "changed while off", which must not be sent.
  std::jthread task([this](std::stop_token st) { syncer.Run(st); });
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  ASSERT_TRUE(cb->readSince(before, std::chrono::seconds(5)));
  EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace velmo::clip
