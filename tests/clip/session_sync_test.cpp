#include "clip/session_sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "clip/fake_clipboard.hpp"
#include "clip/payload.hpp"
#include "util/chan.hpp"
#include "util/log.hpp"

namespace velmo::clip {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Longer than one 700 ms poll interval.
constexpr auto kPollWait = 1s;

Bytes textPayload(std::string_view text) {
  Bytes p{static_cast<std::uint8_t>(Kind::text)};
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

struct SessionSyncTest : ::testing::Test {
  std::shared_ptr<test::FakeClipboard> cb = std::make_shared<test::FakeClipboard>();
  util::Chan<Bytes> sent{64};
  Syncer::SendFn send = [this](std::span<const std::uint8_t> p) {
    sent.trySend(Bytes(p.begin(), p.end()));
    return true;
  };
  std::stop_source session;
  SessionSync sync;

  // A grant returns once the task it started has taken its first look at the clipboard.
  void grant(bool on) {
    std::size_t before = cb->reads();
    sync.apply(on, cb, send, session.get_token());
    if (on) ASSERT_TRUE(cb->readSince(before, 5s)) << "the started task never looked at the clipboard";
  }

  // What was sent within one poll interval.
  std::vector<Bytes> sentWithinAPoll() {
    std::this_thread::sleep_for(kPollWait);
    std::vector<Bytes> out;
    while (auto p = sent.tryRecv()) out.push_back(std::move(*p));
    return out;
  }
};

TEST_F(SessionSyncTest, PermissionStartsStopsAndRestartsPolling) {
  cb->setText("there before the grant");
  grant(true);
  EXPECT_TRUE(sentWithinAPoll().empty());

  cb->setText("copied");
  EXPECT_EQ(sentWithinAPoll(), std::vector<Bytes>{textPayload("copied")});

  grant(false);  // stops at once: nothing polled afterwards
  cb->setText("copied while off");
  EXPECT_TRUE(sentWithinAPoll().empty());

  grant(true);  // what changed while off counts as already there
  EXPECT_TRUE(sentWithinAPoll().empty());
  cb->setText("copied after the restart");
  EXPECT_EQ(sentWithinAPoll(), std::vector<Bytes>{textPayload("copied after the restart")});
}

// The synchroniser outlives a stop: a content sent before it is not sent again after the
// clipboard was briefly empty across the restart.
TEST_F(SessionSyncTest, RestartKeepsTheLastContentSeen) {
  grant(true);
  cb->setText("kept");
  ASSERT_EQ(sentWithinAPoll().size(), 1u);
  grant(false);
  cb->set({});
  grant(true);
  std::this_thread::sleep_for(kPollWait);
  cb->setText("kept");
  EXPECT_TRUE(sentWithinAPoll().empty());
}

TEST_F(SessionSyncTest, PeerPayloadsNeedThePermissionAndASynchroniser) {
  sync.onClip(true, textPayload("before any grant"));
  sync.apply(true, cb, {}, session.get_token());  // no channel yet: nothing is made
  sync.onClip(true, textPayload("still no synchroniser"));
  EXPECT_TRUE(cb->writes().empty());

  grant(true);
  sync.onClip(false, textPayload("not permitted"));
  EXPECT_TRUE(cb->writes().empty());
  sync.onClip(true, textPayload("from the peer"));
  ASSERT_EQ(cb->writes().size(), 1u);
  EXPECT_EQ(cb->writes()[0].text, "from the peer");
  EXPECT_TRUE(sentWithinAPoll().empty());  // not echoed
}

TEST_F(SessionSyncTest, EndOfTheSessionStopsPollingForGood) {
  grant(true);
  session.request_stop();
  cb->setText("after the end");
  EXPECT_TRUE(sentWithinAPoll().empty());
  grant(false);
  sync.apply(true, cb, send, session.get_token());  // starts no task after the end
  EXPECT_TRUE(sentWithinAPoll().empty());
}

// A content over the channel's message limit is logged once and never offered; the channel
// stays usable for what comes next.
TEST_F(SessionSyncTest, OversizedContentIsLoggedOnceAndNotSent) {
  auto log = std::filesystem::temp_directory_path() / ("velmo-clip-log-" + std::to_string(::getpid()));
  std::filesystem::remove(log);
  ASSERT_TRUE(util::logToFile(log));
  grant(true);
  cb->set({true, {}, Bytes(kMaxPayload, 0x89)});  // one byte over with the kind byte
  auto first = sentWithinAPoll();
  auto second = sentWithinAPoll();
  cb->setText("small");
  auto third = sentWithinAPoll();
  util::logToStderr();

  std::ifstream in(log);
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(log);
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(third, std::vector<Bytes>{textPayload("small")});
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find(std::to_string(kMaxPayload + 1)), std::string::npos) << text;
}

}  // namespace
}  // namespace velmo::clip
