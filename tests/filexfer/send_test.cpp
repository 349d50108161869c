/*
 * Drives Send over a recording FakeChannel and checks what it emits: a header, chunk messages of
 * at most 1 + kChunkSize bytes, an end marker, progress reports and exactly one completion status.
 * Replaying the recorded messages into a Receiver shows the file arrives byte for byte. Threaded
 * cases hold the channel's buffered amount above kMaxBuffered to show that Send waits and that a
 * stop token ends it, whether it is waiting or between chunks. With QueueChannel drained on
 * another thread, the peak buffer stays within two chunk messages of the limit.
 */
#include "filexfer/send.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "filexfer/messages.hpp"
#include "filexfer/receiver.hpp"
#include "filexfer/fake_channel.hpp"
#include "support/temp_dir.hpp"
#include "util/chan.hpp"

namespace velmo::filexfer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes randomBytes(std::size_t n) {
  // The fixed seed makes every run produce the same bytes, so a failing comparison reproduces
  // exactly.
  std::mt19937 rng(7);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Each test gets a fresh directory, channel and result list. done appends every status, so tests
// can assert that Send reported exactly once.
struct SendTest : ::testing::Test {
  test::TempDir tmp;
  test::FakeChannel ch;
  std::vector<util::Status> results;
  SendDone done = [this](util::Status s) { results.push_back(std::move(s)); };

  fs::path file(const std::string& name, const Bytes& content) {
    fs::path p = tmp.path() / name;
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
    return p;
  }
};

TEST_F(SendTest, FileArrivesByteIdenticalThroughAReceiver) {
  // Three full chunks plus 123 bytes gives four chunk messages, the last one short, so a partial
  // final chunk is covered.
  Bytes content = randomBytes(3 * kChunkSize + 123);
  fs::path src = file("data.bin", content);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  Send({}, ch, src, [&](std::uint64_t s, std::uint64_t t) { progress.emplace_back(s, t); }, done);

  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]);
  auto msgs = ch.messages();
  ASSERT_EQ(msgs.size(), 6u);  // header, four chunks, end
  EXPECT_EQ(msgs.front(), encodeHeader("data.bin", content.size()));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_LE(msgs[i].size(), 1 + kChunkSize);
  EXPECT_EQ(msgs.back(), encodeEnd());
  // One progress report per chunk, and the last one reports sent equal to total.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress.back().first, content.size());
  EXPECT_EQ(progress.back().second, content.size());

  fs::path out = tmp.path() / "in";
  fs::create_directory(out);
  std::string saved;
  Receiver rx(out, [&](const std::string&, const std::string& p, std::optional<util::Error>) { saved = p; });
  // All six recorded messages are fed in their original order, which stands in for the network.
  for (const Bytes& m : msgs) rx.Handle(m);
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), content);
}

TEST_F(SendTest, EmptyFileIsHeaderAndEndMarker) {
  Send({}, ch, file("empty", {}), {}, done);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]);
  EXPECT_EQ(ch.messages(), (std::vector<Bytes>{encodeHeader("empty", 0), encodeEnd()}));
}

TEST_F(SendTest, BackslashSeparatesTheSentName) {
  // On POSIX this creates one file whose name contains a backslash, yet the header must carry only
  // the part after it.
  Send({}, ch, file("dir\\inner.txt", {1}), {}, done);
  ASSERT_FALSE(ch.messages().empty());
  EXPECT_EQ(*parseHeader(ch.messages()[0]), (Header{"inner.txt", 1}));
}

TEST_F(SendTest, UnreadablePathsFailWithoutSending) {
  // A path that does not exist and a directory must both fail, each with a message that names the
  // path.
  for (const fs::path& p : {tmp.path() / "missing.bin", tmp.path()}) {
    results.clear();
    Send({}, ch, p, {}, done);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0]);
    EXPECT_NE(results[0].error().message.find(p.string()), std::string::npos) << results[0].error().message;
  }
  EXPECT_TRUE(ch.messages().empty());
}

TEST_F(SendTest, WaitsWhileTheChannelBufferIsFull) {
  // Above the limit, so Send must block after the header until the buffered amount drops.
  ch.buffered = kMaxBuffered + 1;
  fs::path src = file("wait.bin", randomBytes(100));
  std::jthread task([&] { Send({}, ch, src, {}, done); });
  // The sleep gives Send time to reach its wait; the check below relies on this timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ch.messages().size(), 1u);  // the header only
  ch.buffered = kMaxBuffered;           // at the limit is not above it
  task.join();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]);
  // Three messages: the header, the single chunk of 100 bytes, and the end marker.
  EXPECT_EQ(ch.messages().size(), 3u);
}

TEST_F(SendTest, StopWhileWaitingEndsWithoutEndMarker) {
  ch.buffered = kMaxBuffered + 1;
  fs::path src = file("stop.bin", randomBytes(100));
  std::stop_source stop;
  std::jthread task([&] { Send(stop.get_token(), ch, src, {}, done); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.request_stop();
  task.join();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0]);
  EXPECT_EQ(results[0].error().message, kCancelledText);
  EXPECT_EQ(ch.messages().size(), 1u);
}

TEST_F(SendTest, StopBetweenChunksEndsWithoutEndMarker) {
  fs::path src = file("stop2.bin", randomBytes(10 * kChunkSize));
  std::stop_source stop;
  int calls = 0;
  // The stop is requested inside the second progress report, so it must be seen before a third
  // chunk is queued.
  Send(stop.get_token(), ch, src, [&](std::uint64_t, std::uint64_t) { if (++calls == 2) stop.request_stop(); }, done);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0]);
  EXPECT_EQ(results[0].error().message, kCancelledText);
  auto msgs = ch.messages();
  EXPECT_EQ(msgs.size(), 3u);  // header and two chunks
  EXPECT_NE(msgs.back(), encodeEnd());
}

// A channel drained by another thread, like the network would: the sender must stop
// queueing once about 2 MiB wait, and the file must still arrive whole.
class QueueChannel : public Channel {
 public:
  bool send(std::span<const std::uint8_t> m) override {
    // The counter is raised before queueing. The loop below lifts peak_, and compare_exchange_weak
    // reloads peak on failure, so it ends once peak_ is at least now.
    std::uint64_t now = buffered_ += m.size();
    std::uint64_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    return queue.send(Bytes(m.begin(), m.end()));
  }
  std::uint64_t bufferedAmount() override { return buffered_.load(); }
  // The network thread calls this after each recv; lowering bufferedAmount is what lets Send
  // resume.
  void taken(std::size_t n) { buffered_ -= n; }
  std::uint64_t peak() const { return peak_.load(); }

  util::Chan<Bytes> queue{1 << 16};

 private:
  std::atomic<std::uint64_t> buffered_{0}, peak_{0};
};

TEST_F(SendTest, PacedTransferAcrossThreadsArrivesIntact) {
  // 8 MiB is several times the limit, so Send has to wait more than once.
  Bytes content = randomBytes(8u << 20);
  fs::path src = file("paced.bin", content);
  fs::path out = tmp.path() / "in";
  fs::create_directory(out);
  std::string saved;
  Receiver rx(out, [&](const std::string&, const std::string& p, std::optional<util::Error>) { saved = p; });

  QueueChannel channel;
  std::jthread network([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow start fills the buffer
    while (auto m = channel.queue.recv()) {
      channel.taken(m.value->size());
      rx.Handle(*m.value);
    }
  });
  Send({}, channel, src, {}, done);
  // Closing only after Send returns lets the recv loop drain the remaining messages and then end.
  channel.queue.close();
  network.join();

  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]);
  EXPECT_GT(channel.peak(), kMaxBuffered);  // the limit was reached...
  // The upper bound allows at most two chunk messages beyond the limit.
  EXPECT_LE(channel.peak(), kMaxBuffered + 2 * (1 + kChunkSize));  // ...and not overrun
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), content);
}

}  // namespace
}  // namespace velmo::filexfer
