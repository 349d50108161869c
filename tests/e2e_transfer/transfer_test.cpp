// Clipboard and files between a real host engine and a viewer connection over the real
// rendezvous server and WebRTC, with clipboards in memory on both sides.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>

#include "clip/fake_clipboard.hpp"
#include "clip/payload.hpp"
#include "e2e/session_fixture.hpp"
#include "filexfer/messages.hpp"
#include "filexfer/outgoing.hpp"
#include "support/temp_dir.hpp"

namespace velmo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Longer than a poll interval plus transit: what has not arrived by then was not sent.
constexpr auto kQuiet = 1500ms;

// One receiver's report of a file: its name, the path it was written to, and the error message,
// which is empty when the receiver reported success.
struct Received {
  std::string name, path, error;
};

class TransferTest : public EndToEnd {
 protected:
  // The downloads folder is made inside this test's temporary directory and named in
  // VELMO_DOWNLOAD_DIR; the file tests expect every received file to land directly in it.
  void SetUp() override {
    EndToEnd::SetUp();
    fs::create_directory(downloads);
    ::setenv("VELMO_DOWNLOAD_DIR", downloads.c_str(), 1);
  }
  void TearDown() override {
    // The viewer is closed and both session handles dropped before the base fixture tears down the
    // server and host; the variable is cleared only after that.
    if (conn) conn->Close();
    conn.reset();
    sess.reset();
    EndToEnd::TearDown();
    ::unsetenv("VELMO_DOWNLOAD_DIR");
  }

  // A host with `hostCb` and a viewer with `viewerCb`, connected with `perms`.
  void open(proto::Permissions perms) {
    // The host reads and writes the in-memory hostCb, and its file status is flattened to a
    // message string so both sides report in the same Received shape.
    startHost([this](host::Engine& e) {
      e.Clipboard = hostCb;
      e.OnFileReceived = [this](const std::string& name, const std::string& path, const util::Status& r) {
        hostFiles.trySend({name, path, r ? "" : r.error().message});
      };
    });
    // The shared ViewerEvents handlers are copied and only OnFileReceived is added, so permission
    // reports still reach ev.perms.
    viewer::Events events = ev.events();
    events.OnFileReceived = [this](const std::string& name, const std::string& path, std::optional<util::Error> e) {
      viewerFiles.trySend({name, path, e ? e->message : ""});
    };
    // Connect runs on its own task because it returns only once the host has answered consent,
    // which this thread does next.
    auto f = std::async(std::launch::async, [this, events] {
      return viewer::Connect({}, server.url(), hostID, "viewer-pc", "", events,
                             {.ICEServers = loopbackICE(), .Clipboard = viewerCb});
    });
    answerConsent(true, perms);
    auto c = wait(f);
    ASSERT_TRUE(c) << c.error().message;
    conn = *c;
    // The host session handle comes from OnSessionStart; the tests use it to change permissions
    // and to send files from the host.
    auto started = hostEv.starts.recvFor(patience);
    ASSERT_TRUE(started) << "OnSessionStart was not called";
    sess = *started.value;
    // Without the clipboard permission no synchroniser looks, so waiting for a first look would
    // only time out.
    if (perms.Clipboard) {
      firstLookAt(*hostCb);
      firstLookAt(*viewerCb);
    }
  }

  // Both synchronisers start on tasks of their own; what they find first counts as there
  // before, so the tests change a clipboard only after that first look.
  static void firstLookAt(FakeClipboard& cb) {
    // Waits for the first read since the start; content changed before it would count as already
    // there and never be sent.
    ASSERT_TRUE(cb.readSince(0, patience)) << "the clipboard was never looked at";
  }

  // Waits until the viewer knows the permissions the host just set.
  void viewerSees(const proto::Permissions& p) {
    // Earlier permission reports are skipped; only a report equal to `p` ends the wait, and none
    // within patience fails the test.
    for (;;) {
      auto next = ev.perms.recvFor(patience);
      ASSERT_TRUE(next) << "the new permissions did not arrive";
      if (*next.value == p) return;
    }
  }

  fs::path makeFile(const std::string& name, std::size_t size) {
    fs::path p = tmp.path() / name;
    // Content depends only on the size, so it is repeatable. One extra word covers sizes that are
    // not a multiple of four: 10 bytes gives 3 words, 12 bytes, of which 10 are written.
    std::mt19937 rng(static_cast<unsigned>(size));
    std::vector<std::uint32_t> words(size / 4 + 1);
    for (auto& w : words) w = rng();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
    return p;
  }

  // Declared before `downloads`, whose initialiser reads tmp.path(); members are built in this
  // order.
  TempDir tmp;
  fs::path downloads = tmp.path() / "downloads";
  std::shared_ptr<FakeClipboard> hostCb = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeClipboard> viewerCb = std::make_shared<FakeClipboard>();
  ViewerEvents ev;
  // Eight slots: no test here expects more than two reports on either side.
  util::Chan<Received> hostFiles{8}, viewerFiles{8};
  std::shared_ptr<viewer::Conn> conn;
  std::shared_ptr<host::Session> sess;
};

// The texts written to a clipboard once `n` writes arrived or the time is up.
std::vector<std::string> writesOf(FakeClipboard& cb, std::size_t n, std::chrono::milliseconds within = 5000ms) {
  // Polls every 20 ms and returns whatever arrived by the deadline, so a failed comparison shows
  // the writes that did come; images appear as "<image N>" with their byte count.
  auto deadline = std::chrono::steady_clock::now() + within;
  while (cb.writes().size() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::vector<std::string> texts;
  for (const auto& w : cb.writes()) texts.push_back(w.text.empty() ? "<image " + std::to_string(w.image.size()) + ">" : w.text);
  return texts;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------------------
// Clipboard

TEST_F(TransferTest, CopiedContentCrossesOnceEachWayWithoutEcho) {
  // Content present before the connection counts as there before and is never sent, so each side
  // expects exactly one write below.
  hostCb->setText("on the host before");
  viewerCb->setText("on the viewer before");
  open({.View = true, .Clipboard = true});

  hostCb->setText("привет с хоста");
  EXPECT_EQ(writesOf(*viewerCb, 1), std::vector<std::string>{"привет с хоста"});

  viewerCb->setText("hello from the viewer");
  EXPECT_EQ(writesOf(*hostCb, 1), std::vector<std::string>{"hello from the viewer"});

  // The eight-byte PNG signature followed by three bytes; the viewer must receive it byte for
  // byte.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
  hostCb->set({true, {}, png});
  ASSERT_EQ(writesOf(*viewerCb, 2).size(), 2u);
  EXPECT_EQ(viewerCb->writes()[1].image, png);

  // After kQuiet the viewer still has two writes, and the host only the one from the viewer:
  // neither a repeat nor an echo of received content crossed.
  hostCb->set({true, {}, png});  // copied again: the same content is not sent again
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(viewerCb->writes().size(), 2u);
  EXPECT_EQ(hostCb->writes().size(), 1u);  // nothing came back
}

TEST_F(TransferTest, GrantSkipsWhatIsThereAndWithdrawalStopsAtOnce) {
  open({.View = true});
  // Without the clipboard permission a change does not cross even after kQuiet.
  hostCb->setText("copied before the grant");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(viewerCb->writes().empty());

  sess->SetClipboard(true);
  viewerSees({.View = true, .Clipboard = true});
  // After the grant the host's synchroniser looks again; what it finds then, copied before the
  // grant, must stay on the host.
  firstLookAt(*hostCb);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(viewerCb->writes().empty()) << "content present at the grant was sent";

  hostCb->setText("after the grant");
  EXPECT_EQ(writesOf(*viewerCb, 1), std::vector<std::string>{"after the grant"});

  // Once the viewer knows of the withdrawal, changes on either side stay where they are; the
  // viewer keeps only its one earlier write.
  sess->SetClipboard(false);
  viewerSees({.View = true});
  hostCb->setText("host after the withdrawal");
  viewerCb->setText("viewer after the withdrawal");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(viewerCb->writes().size(), 1u);
  EXPECT_TRUE(hostCb->writes().empty());
}

TEST_F(TransferTest, OversizedImageIsDroppedAndTheChannelStaysUsable) {
  open({.View = true, .Clipboard = true});
  // 300 KiB of image is not delivered, and text then crosses both ways, so dropping it left the
  // channel working.
  hostCb->set({true, {}, Bytes(300 * 1024, 0x42)});
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(viewerCb->writes().empty());

  hostCb->setText("after the big image");
  EXPECT_EQ(writesOf(*viewerCb, 1), std::vector<std::string>{"after the big image"});
  viewerCb->setText("and back");
  EXPECT_EQ(writesOf(*hostCb, 1), std::vector<std::string>{"and back"});
}

// ---------------------------------------------------------------------------------------
// Files

// What a sender reported. The callbacks share it: a sender still running when a failed
// check ends the test has somewhere to report to.
class Transfer {
 public:
  // Progress reports may come from the sender's own thread, so they are appended under the mutex.
  filexfer::SendProgress onProgress() {
    return [s = s_](std::uint64_t sent, std::uint64_t total) {
      std::lock_guard lock(s->mu);
      s->progress.emplace_back(sent, total);
    };
  }
  filexfer::SendDone onDone() {
    return [s = s_](util::Status result) { s->done.trySend(std::move(result)); };
  }
  util::Status result() {
    // Waits up to a minute for done, enough for the 50 MiB files.
    auto r = s_->done.recvFor(60s);
    if (!r) return util::fail("done was not called");
    return *r.value;
  }
  // True when the last report is (size, size) and the sent count grows strictly: (1 MiB, 50 MiB),
  // (2 MiB, 50 MiB), (50 MiB, 50 MiB) passes, a repeated count does not.
  bool progressedTo(std::uint64_t size) {
    std::lock_guard lock(s_->mu);
    const auto& progress = s_->progress;
    if (progress.empty() || progress.back() != std::pair{size, size}) return false;
    for (std::size_t i = 1; i < progress.size(); ++i)
      if (progress[i].first <= progress[i - 1].first) return false;
    return true;
  }

 private:
  struct State {
    util::Chan<util::Status> done{4};
    std::mutex mu;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  };
  // Held by every callback handed out, so a sender still running after the Transfer is gone
  // reports into live state.
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

TEST_F(TransferTest, LargeFilesArriveIntactBothWays) {
  open({.View = true, .Files = true});
  constexpr std::size_t size = 50u << 20;
  struct Direction {
    const char* name;
    std::function<void(fs::path, Transfer&)> send;
    util::Chan<Received>* received;
  };
  Direction directions[] = {
      {"to-viewer.bin", [&](fs::path p, Transfer& t) { sess->SendFile(p, t.onProgress(), t.onDone()); }, &viewerFiles},
      {"to-host.bin", [&](fs::path p, Transfer& t) { conn->SendFile(p, t.onProgress(), t.onDone()); }, &hostFiles},
  };
  // The directions run one after the other into the same downloads folder, told apart by their
  // file names.
  for (auto& d : directions) {
    SCOPED_TRACE(d.name);
    auto src = makeFile(d.name, size);
    Transfer t;
    d.send(src, t);
    EXPECT_TRUE(t.result());
    EXPECT_TRUE(t.progressedTo(size));
    auto got = d.received->recvFor(patience);
    ASSERT_TRUE(got) << "the receiver reported nothing";
    EXPECT_EQ(got.value->name, d.name);
    EXPECT_EQ(got.value->error, "");
    EXPECT_EQ(got.value->path, (downloads / d.name).string());
    EXPECT_TRUE(slurp(got.value->path) == slurp(src)) << "content differs";
  }
}

TEST_F(TransferTest, OneTransferAtATimeAndDoneMayStartTheNext) {
  open({.View = true, .Files = true});
  auto big = makeFile("big.bin", 8u << 20);
  auto small = makeFile("small.txt", 100);
  Transfer second;
  Transfer first;
  // This done callback starts the next transfer from inside itself, so done must allow a new
  // SendFile while it runs.
  conn->SendFile(big, {}, [&](util::Status s) {
    first.onDone()(s);
    conn->SendFile(small, {}, second.onDone());
  });
  std::optional<util::Status> refused;
  // The big transfer is still running, so this one is refused with kBusy, synchronously, before
  // SendFile returns.
  conn->SendFile(small, {}, [&](util::Status s) { refused = s; });
  ASSERT_TRUE(refused) << "a refusal must come before SendFile returns";
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().message, filexfer::kBusy);

  EXPECT_TRUE(first.result());
  EXPECT_TRUE(second.result());
  std::vector<std::string> names;
  // The host reports both files, in the order they were sent.
  for (int i = 0; i < 2; ++i) {
    auto got = hostFiles.recvFor(patience);
    ASSERT_TRUE(got);
    names.push_back(got.value->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "small.txt"}));
}

TEST_F(TransferTest, SendingNeedsThePermission) {
  open({.View = true});
  auto f = makeFile("f.txt", 10);
  // Without the files permission both directions refuse at once, before SendFile returns.
  for (auto send : {std::function<void(filexfer::SendDone)>([&](auto d) { conn->SendFile(f, {}, d); }),
                    std::function<void(filexfer::SendDone)>([&](auto d) { sess->SendFile(f, {}, d); })}) {
    std::optional<util::Status> got;
    send([&](util::Status s) { got = s; });
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().message, filexfer::kNotPermitted);
  }
}

TEST_F(TransferTest, ClosingTheViewerStopsItsTransfer) {
  open({.View = true, .Files = true});
  auto big = makeFile("big.bin", 50u << 20);
  Transfer t;
  // One slot: only the first progress report matters, later trySend calls find it full.
  util::Chan<char> started{1};
  conn->SendFile(
      big, [&](std::uint64_t, std::uint64_t) { started.trySend(1); }, t.onDone());
  ASSERT_TRUE(started.recvFor(patience));
  // Closing during the transfer ends the sender with the cancelled message instead of success.
  conn->Close();
  auto r = t.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, filexfer::kCancelledText);
}

// Withdrawn mid-file: the sender runs to the end, the host ignores the rest and reports
// nothing, and its partial file stays behind, shorter than the original.
TEST_F(TransferTest, FilesWithdrawnMidTransferLeaveTheSenderRunning) {
  open({.View = true, .Files = true});
  constexpr std::size_t size = 30u << 20;
  auto big = makeFile("half.bin", size);
  Transfer t;
  std::once_flag once;
  // What the viewer has sent may still wait in buffers ahead of the host; the files are
  // withdrawn once the host has written part of this one, so the partial file is there.
  conn->SendFile(
      big,
      [&](std::uint64_t, std::uint64_t) {
        // The error-code overload keeps a file not yet created from throwing; call_once withdraws
        // the permission only on the first report that finds data written.
        std::error_code sizeEc;
        auto written = fs::file_size(downloads / "half.bin", sizeEc);
        if (!sizeEc && written > 0) std::call_once(once, [&] { sess->SetFiles(false); });
      },
      t.onDone());
  // The sender still reports success, the host reports no file within kQuiet, and the partial file
  // is shorter than the original.
  EXPECT_TRUE(t.result());
  EXPECT_FALSE(hostFiles.recvFor(kQuiet)) << "the host reported a file it should have ignored";
  std::error_code ec;
  auto partial = fs::file_size(downloads / "half.bin", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_LT(partial, size);
}

}  // namespace
}  // namespace velmo::test
