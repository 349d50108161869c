/*
 * Exercises X11Clipboard on a private Xvfb server against the plain-Xlib helpers: XReader plays a
 * program pasting from us, and XOwner plays one that owns the clipboard and serves it. The suite
 * shares one server started in SetUpTestSuite, while each test opens its own selection connection
 * and wraps it in a fresh X11Clipboard. The cases cover the targets offered for text, Latin-1
 * conversion, INCR in both directions, ownership lost and retaken, and a missing display. A final
 * test wires two Syncers, each on its own server, back to back through their send callbacks.
 */
#include "clip/x11_clipboard.hpp"

#include <atomic>
#include <thread>

#include "clip/syncer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "clip/x11_peer.hpp"
#include "support/xvfb.hpp"

namespace velmo::clip {
namespace {

using test::Bytes;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Fixed seed, so every run produces the same pseudo-random bytes and a failing case repeats
// exactly.
Bytes randomBytes(std::size_t n) {
  std::mt19937 rng(42);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// One private X server for the whole suite; each test gets a fresh selection connection.
class X11ClipboardTest : public ::testing::Test {
 protected:
  // Started once for all tests; if it failed, each test skips in SetUp instead of failing.
  static void SetUpTestSuite() { xvfb_ = new test::Xvfb(64, 64); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->error();
    // A fresh connection for every test. cb_ holds only the raw pointer, so selection_ must
    // outlive it.
    selection_ = x11::Selection::open(display().c_str());
    ASSERT_TRUE(selection_);
    cb_ = std::make_unique<X11Clipboard>(selection_.get());
  }
  static const std::string& display() { return xvfb_->display(); }

  static test::Xvfb* xvfb_;
  // Declared before cb_, so it is destroyed after the clipboard that points at it.
  std::unique_ptr<x11::Selection> selection_;
  std::unique_ptr<X11Clipboard> cb_;
};
test::Xvfb* X11ClipboardTest::xvfb_ = nullptr;

TEST_F(X11ClipboardTest, WrittenTextIsServedInEveryTextTarget) {
  // Writing makes our connection the owner; the reader then asks through a separate connection, as
  // another program would.
  cb_->Write("héllo ✓", {});
  test::XReader peer(display());
  ASSERT_TRUE(peer.ok());

  auto targets = peer.targets();
  // Every text target must be listed, and image/png must not be, since only text was written.
  for (const char* t : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING", "text/plain;charset=utf-8"})
    EXPECT_NE(std::find(targets.begin(), targets.end(), t), targets.end()) << t;
  EXPECT_EQ(std::find(targets.begin(), targets.end(), "image/png"), targets.end());

  struct Case {
    const char* target;
    Bytes want;
  } cases[] = {
      {"UTF8_STRING", bytes("héllo ✓")},
      {"text/plain;charset=utf-8", bytes("héllo ✓")},
      {"STRING", bytes("h\xe9llo ?")},  // Latin-1; the check mark has no Latin-1 form
  };
  for (const Case& c : cases) {
    auto r = peer.read(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->data, c.want) << c.target;
    // The reply's type atom must name the target that was requested.
    EXPECT_EQ(r->type, c.target);
  }
  // An unoffered target is refused, so the reader gets no result.
  EXPECT_FALSE(peer.read("image/png"));
}

TEST_F(X11ClipboardTest, LargeContentsAreServedIncrementally) {
  test::XReader peer(display());
  ASSERT_TRUE(peer.ok());

  // 300 KiB, with a differing byte at every 97th position, so a lost or repeated chunk changes the
  // data.
  std::string text(300 * 1024, 'a');
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('b' + i % 20);
  cb_->Write(text, {});
  auto r = peer.read("UTF8_STRING");
  ASSERT_TRUE(r);
  // The first reply had type INCR, so this size went out in pieces.
  EXPECT_TRUE(r->incremental);
  EXPECT_EQ(r->data, bytes(text));

  // 700 KiB of random bytes, written with empty text, so only the image is served.
  Bytes png = randomBytes(700 * 1024);
  cb_->Write({}, png);
  r = peer.read("image/png");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->incremental);
  EXPECT_EQ(r->type, "image/png");
  EXPECT_EQ(r->data, png);
  EXPECT_FALSE(peer.read("UTF8_STRING"));  // an image replaces the text
}

TEST_F(X11ClipboardTest, OwnContentReadsBack) {
  cb_->Write("mine", {});
  // While we own the clipboard, Read must return our own content: first the text, then the image
  // with empty text.
  Content c = cb_->Read();
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.text, "mine");
  cb_->Write({}, bytes("\x89PNG"));
  c = cb_->Read();
  EXPECT_TRUE(c.ok);
  EXPECT_TRUE(c.text.empty());
  EXPECT_EQ(c.image, bytes("\x89PNG"));
}

TEST_F(X11ClipboardTest, EmptyWriteLeavesClipboardAlone) {
  cb_->Write("kept", {});
  // Both parts are empty; Read must still give the earlier text.
  cb_->Write({}, {});
  EXPECT_EQ(cb_->Read().text, "kept");
}

// What another program owns, in the forms it offers, and what our Read makes of it.
TEST_F(X11ClipboardTest, ReadsWhatAnotherProgramOwns) {
  Bytes big = randomBytes(1 << 20);
  struct Case {
    const char* name;
    std::map<std::string, Bytes> offered;
    std::string text;
    Bytes image;
    bool incremental;
  } cases[] = {
      {"utf8", {{"UTF8_STRING", bytes("Привет")}}, "Привет", {}, false},
      {"text wins over image", {{"UTF8_STRING", bytes("t")}, {"image/png", bytes("\x89PNG")}}, "t", {}, false},
      {"latin1 only", {{"STRING", bytes("caf\xe9")}}, "café", {}, false},
      {"mime text only", {{"text/plain;charset=utf-8", bytes("plain")}}, "plain", {}, false},
      {"image only", {{"image/png", bytes("\x89PNG-small")}}, "", bytes("\x89PNG-small"), false},
      {"large image over INCR", {{"image/png", big}}, "", big, true},
      {"large text over INCR", {{"UTF8_STRING", Bytes(300 * 1024, 'z')}}, std::string(300 * 1024, 'z'), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's owner takes the clipboard in its constructor and lets it go when destroyed at
    // the end of the iteration.
    test::XOwner other(display(), c.offered);
    ASSERT_TRUE(other.ok());
    Content got = cb_->Read();
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.image, c.image);
    // XOwner counts the INCR replies it started, above 16 KiB. Read must complete those for the
    // large cases, and the small ones must need none.
    EXPECT_EQ(other.incrementalTransfers() > 0, c.incremental);
  }
}

TEST_F(X11ClipboardTest, NothingUsableReadsNotOk) {
  {
    // Only text/html is offered, which Read takes as neither text nor image.
    test::XOwner other(display(), {{"text/html", bytes("<b>x</b>")}});
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(cb_->Read().ok);
  }
  // The owner has gone: the clipboard is empty.
  EXPECT_FALSE(cb_->Read().ok);
}

TEST_F(X11ClipboardTest, LosingOwnershipStopsServingOurContent) {
  cb_->Write("ours", {});
  {
    test::XOwner other(display(), {{"UTF8_STRING", bytes("theirs")}});
    ASSERT_TRUE(other.ok());
    // Another owner has taken the clipboard, so Read must ask it rather than return our stored
    // "ours".
    EXPECT_EQ(cb_->Read().text, "theirs");
  }
  // Taking the clipboard back after losing it works again.
  cb_->Write("ours again", {});
  test::XReader peer(display());
  auto r = peer.read("UTF8_STRING");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data, bytes("ours again"));
}

TEST(X11ClipboardNoDisplay, OpenFailsQuietly) {
  // No server is expected on this display; open must return null instead of aborting the process.
  EXPECT_EQ(x11::Selection::open(":4093"), nullptr);
}

}  // namespace
}  // namespace velmo::clip

namespace velmo::clip {
namespace {

// Two desktops, each with its own X server and synchroniser, wired to each other the way
// the "clip" channel wires host and viewer.
TEST(X11ClipboardSync, CopiedTextReachesTheOtherDesktopOnceAndIsNotEchoed) {
  // Two separate servers, so the two clipboards are independent.
  test::Xvfb hostX(64, 64), viewerX(64, 64);
  if (!hostX.ok() || !viewerX.ok()) GTEST_SKIP() << hostX.error() << viewerX.error();
  auto hostSel = x11::Selection::open(hostX.display().c_str());
  auto viewerSel = x11::Selection::open(viewerX.display().c_str());
  ASSERT_TRUE(hostSel && viewerSel);

  std::atomic<int> hostSent{0}, viewerSent{0};
  std::unique_ptr<Syncer> host, viewer;
  // Each send goes straight into the other side's Apply, standing in for the channel. viewer is
  // assigned after host is built, but neither callback runs before the threads start.
  host = std::make_unique<Syncer>(std::make_shared<X11Clipboard>(hostSel.get()), [&](std::span<const std::uint8_t> p) {
    ++hostSent;
    viewer->Apply(p);
    return true;
  });
  viewer = std::make_unique<Syncer>(std::make_shared<X11Clipboard>(viewerSel.get()), [&](std::span<const std::uint8_t> p) {
    ++viewerSent;
    host->Apply(p);
    return true;
  });

  // Owned before either Run starts, so the host's first look records it as already there.
  test::XOwner before(hostX.display(), {{"UTF8_STRING", bytes("there before")}});
  ASSERT_TRUE(before.ok());
  std::jthread hostTask([&](std::stop_token st) { host->Run(st); });
  std::jthread viewerTask([&](std::stop_token st) { viewer->Run(st); });
  // Time enough for each side's first look and at least one more poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(hostSent, 0);  // present when synchronisation started: not sent

  test::XOwner editor(hostX.display(), {{"UTF8_STRING", bytes("скопировано")}});
  ASSERT_TRUE(editor.ok());
  test::XReader viewerApp(viewerX.display());
  std::optional<test::XReader::Result> seen;
  // Checks the viewer's clipboard every 100 ms, up to 40 times, until the copied text appears.
  for (int i = 0; i < 40 && !(seen && seen->data == bytes("скопировано")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = viewerApp.read("UTF8_STRING");
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->data, bytes("скопировано"));
  // Further polls on both sides, so a second send, or the viewer's applied write coming back,
  // would show in the counters.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // two more polls on each side
  EXPECT_EQ(hostSent, 1);
  EXPECT_EQ(viewerSent, 0);  // the viewer found its own write and did not send it back
}

}  // namespace
}  // namespace velmo::clip
