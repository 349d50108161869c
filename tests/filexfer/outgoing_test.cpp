/*
 * Tests Outgoing::start, which sends a file over a channel from its own task as a header, chunks
 * of kChunkSize and an end marker. It calls progress after each chunk and done once at the end.
 * Refusals are reported through done before start returns. A running transfer ends with
 * kCancelledText when the session token is stopped or the Outgoing is destroyed. The fixture
 * collects final statuses in results and reads the sent messages back from a FakeChannel.
 */
#include "filexfer/outgoing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "filexfer/fake_channel.hpp"
#include "filexfer/messages.hpp"
#include "support/temp_dir.hpp"
#include "util/chan.hpp"

namespace velmo::filexfer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct OutgoingTest : ::testing::Test {
  test::TempDir tmp;
  std::shared_ptr<test::FakeChannel> ch = std::make_shared<test::FakeChannel>();
  std::stop_source session;
  std::unique_ptr<Outgoing> out = std::make_unique<Outgoing>();
  util::Chan<util::Status> results{16};
  // Passes each final status to results, where next() waits for it.
  SendDone done = [this](util::Status s) { results.trySend(std::move(s)); };

  fs::path file(const std::string& name, std::size_t size) {
    fs::path p = tmp.path() / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'f');
    return p;
  }
  // A transfer that waits on a full channel buffer until it is stopped, once it has sent its
  // header from its own task.
  void startStuck() {
    // Above kMaxBuffered the transfer waits after its header; three chunks keep it from finishing
    // first.
    ch->buffered = kMaxBuffered + 1;
    out->start(true, ch, session.get_token(), file("big", 3 * kChunkSize), {}, done);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         headers() == 0 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(1ms);
  }
  // A missing call becomes a failed status after 10 seconds instead of a hung test.
  util::Status next() {
    auto r = results.recvFor(10s);
    if (!r) return util::fail("done was not called");
    return *r.value;
  }
  std::size_t headers() {
    std::size_t n = 0;
    for (const auto& m : ch->messages()) n += m[0] == static_cast<std::uint8_t>(Kind::header);
    return n;
  }
};

// The checks come in a fixed order and each reports through `done` before start returns.
TEST_F(OutgoingTest, RefusalsComeInOrderBeforeStartReturns) {
  startStuck();
  struct Case {
    bool granted;
    bool channel;
    const char* error;
  };
  // Permission is checked before the channel, and the channel before busy. Without permission the
  // refusal is the same whether or not a channel is given.
  const Case cases[] = {
      {false, false, kNotPermitted},
      {false, true, kNotPermitted},
      {true, false, kNoChannel},
      {true, true, kBusy},
  };
  for (const auto& c : cases) {
    std::optional<util::Status> got;
    out->start(c.granted, c.channel ? ch : nullptr, session.get_token(), file("second", 1), {},
               [&](util::Status s) { got = std::move(s); });
    ASSERT_TRUE(got) << c.error;
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().message, c.error);
  }
  EXPECT_EQ(headers(), 1u);  // only the first transfer sent anything
  // The refusals went only to their own callbacks, and the stuck transfer has not finished.
  EXPECT_FALSE(results.tryRecv());

  session.request_stop();  // the running one is still there, and ends with the session
  auto r = next();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kCancelledText);
}

TEST_F(OutgoingTest, DoneMayStartTheNextFile) {
  auto second = file("second.txt", 10);
  out->start(true, ch, session.get_token(), file("first.txt", 2 * kChunkSize + 5), {}, [&](util::Status s) {
    results.trySend(s);
    out->start(true, ch, session.get_token(), second, {}, done);
  });
  EXPECT_TRUE(next());
  EXPECT_TRUE(next());
  auto m = ch->messages();
  // The first file of 2 * kChunkSize + 5 bytes sends a header, three chunks and an end. The
  // 10-byte second file sends a header, one chunk and an end, so the second header is message 5.
  ASSERT_EQ(m.size(), 1 + 3 + 1 + 1 + 1 + 1u);
  EXPECT_EQ(parseHeader(m[0])->name, "first.txt");
  EXPECT_EQ(parseHeader(m[5])->name, "second.txt");
}

TEST_F(OutgoingTest, ProgressAndDoneRunOffTheCallersThread) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::thread::id doneOn;
  out->start(true, ch, session.get_token(), file("p", kChunkSize + 1),
             [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); },
             [&](util::Status s) {
               doneOn = std::this_thread::get_id();
               results.trySend(s);
             });
  EXPECT_TRUE(next());
  EXPECT_NE(doneOn, std::this_thread::get_id());
  // kChunkSize + 1 bytes go as two chunks, each reported with the bytes sent so far and the total.
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{kChunkSize, kChunkSize + 1},
                                                                             {kChunkSize + 1, kChunkSize + 1}}));
}

TEST_F(OutgoingTest, GoingAwayStopsTheTransferAndWaitsForIt) {
  startStuck();
  out.reset();
  // Destruction waits for the task, so done has already run and no waiting is needed.
  auto r = results.tryRecv();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().message, kCancelledText);
}

// The owner may be released from inside `done` (the last reference to a session, say).
TEST_F(OutgoingTest, OwnerReleasedFromInsideDone) {
  out->start(true, ch, session.get_token(), file("x", 1), {}, [&](util::Status s) {
    out.reset();
    results.trySend(s);
  });
  EXPECT_TRUE(next());
  EXPECT_FALSE(out);
}

}  // namespace
}  // namespace velmo::filexfer
