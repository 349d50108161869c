// The screen and the input end to end: the real rendezvous server, a host engine capturing a
// synthetic screen, a viewer over real WebRTC on loopback, and an injector that records what
// reaches it.

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <cstdlib>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "e2e/session_fixture.hpp"
#include "e2e_stream/synthetic_desk.hpp"
#include "proto/coded_rect.hpp"
#include "proto/tile_codec.hpp"
#include "support/psnr.hpp"
#include "viewer/conn_probe.hpp"

namespace velmo::test {
namespace {

// Remembers every call, and which keys and buttons are held, like a real injector.
class RecordingInjector : public input::Injector {
 public:
  void Key(std::string_view name, bool down) override {
    hold(std::string("key ") + std::string(name), down);
    calls.trySend(std::string("key ") + std::string(name) + (down ? " down" : " up"));
  }
  void MouseButton(int button, bool down) override {
    hold("button " + std::to_string(button), down);
    calls.trySend("button " + std::to_string(button) + (down ? " down" : " up"));
  }
  void MouseMove(std::int64_t x, std::int64_t y) override {
    calls.trySend("move " + std::to_string(x) + " " + std::to_string(y));
  }
  void ReleaseAll() override {
    std::string released;
    {
      std::lock_guard lock(mu_);
      for (const auto& h : held_) released += "[" + h + "]";
      held_.clear();
    }
    calls.trySend("release all " + released);
  }
  void Text(std::string_view text) override { calls.trySend("text " + std::string(text)); }
  void Wheel(int dx, int dy) override { calls.trySend("wheel " + std::to_string(dx) + " " + std::to_string(dy)); }

  util::Chan<std::string> calls{1024};

 private:
  void hold(const std::string& what, bool down) {
    std::lock_guard lock(mu_);
    if (down) {
      held_.insert(what);
    } else {
      held_.erase(what);
    }
  }
  std::mutex mu_;
  std::set<std::string> held_;
};

// A picture that JPEG keeps well: smooth ramps, different in every tile.
void gradient(int x, int y, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(x * 255 / 400);
  p[1] = static_cast<std::uint8_t>(y * 255 / 300);
  p[2] = static_cast<std::uint8_t>((x + y) / 4);
}

// Mean and largest difference of the colour channels of the composed screen against `want`,
// which it must match in size.
struct Difference {
  double mean = 0;
  int max = 0;
};
Difference compare(const viewer::Screen& got, const capture::Image& want) {
  auto view = got.read();
  EXPECT_EQ(view.width(), want.width());
  EXPECT_EQ(view.height(), want.height());
  Difference d;
  std::int64_t sum = 0, n = 0;
  for (int y = 0; y < std::min(view.height(), want.height()); ++y)
    for (int x = 0; x < std::min(view.width(), want.width()); ++x)
      for (int c = 0; c < 3; ++c) {
        int diff = std::abs(view.row(y)[x * 4 + c] - want.row(y)[x * 4 + c]);
        sum += diff;
        ++n;
        d.max = std::max(d.max, diff);
      }
  d.mean = n ? static_cast<double>(sum) / static_cast<double>(n) : 0;
  return d;
}

// Within what JPEG at the host's default quality leaves of a smooth picture.
void expectClose(const viewer::Screen& got, const capture::Image& want, const char* what) {
  auto d = compare(got, want);
  EXPECT_LT(d.mean, 3.0) << what;
  EXPECT_LE(d.max, 40) << what;
}

// What the viewer reported about the screen. The queues outlive the record, as in
// ViewerEvents: a connection released during one of its handlers reports a moment later.
struct ScreenEvents {
  struct Queues {
    util::Chan<std::shared_ptr<viewer::Screen>> frames{1024};
    util::Chan<std::pair<int, int>> sizes{64};
    util::Chan<std::pair<std::vector<proto::DisplayInfo>, std::int64_t>> displays{64};
    util::Chan<proto::Permissions> perms{64};
    util::Chan<std::string> closed{8};
  };
  const std::shared_ptr<Queues> q = std::make_shared<Queues>();
  util::Chan<std::shared_ptr<viewer::Screen>>& frames = q->frames;
  util::Chan<std::pair<int, int>>& sizes = q->sizes;
  util::Chan<std::pair<std::vector<proto::DisplayInfo>, std::int64_t>>& displays = q->displays;
  util::Chan<proto::Permissions>& perms = q->perms;
  util::Chan<std::string>& closed = q->closed;

  viewer::Events events() {
    return {.OnScreen = [q = q](int w, int h) { q->sizes.trySend({w, h}); },
            .OnFrame = [q = q](const std::shared_ptr<viewer::Screen>& s) { q->frames.trySend(s); },
            .OnPerms = [q = q](proto::Permissions p) { q->perms.trySend(p); },
            .OnClosed = [q = q](const std::string& r) { q->closed.trySend(r); },
            .OnDisplays = [q = q](const std::vector<proto::DisplayInfo>& d, std::int64_t cur) {
              q->displays.trySend({d, cur});
            }};
  }

  // The next frame end, or null.
  std::shared_ptr<viewer::Screen> nextFrame() {
    auto r = frames.recvFor(patience);
    return r ? *r.value : nullptr;
  }
  // The first frame that shows `want`. The first tiles may come before the "screen" message
  // that they follow on the host (the channels are independent); they are then dropped and a
  // full frame is asked for, so the picture is complete a frame or two later.
  std::shared_ptr<viewer::Screen> frameShowing(const capture::Image& want) {
    for (;;) {
      auto s = nextFrame();
      if (!s) return nullptr;
      if (s->width() == want.width() && s->height() == want.height() && compare(*s, want).mean < 3.0) return s;
    }
  }
  // True when no frame ends for `quiet`.
  bool noFrameFor(std::chrono::milliseconds quiet) { return !frames.recvFor(quiet); }
};

class Streaming : public EndToEnd {
 protected:
  // A host showing `desk` with these displays, and a viewer connected with `perms`.
  void open(proto::Permissions perms, std::vector<capture::Display> displays = {{.Index = 0, .Bounds = {0, 0, 300, 200}}}) {
    startHost([&](host::Engine& e) {
      e.Capture = desk.capture();
      e.Displays = displays;
      e.Injector = injector;
      e.SendSAS = [this]() -> util::Status {
        injector->calls.trySend("sas");
        return {};
      };
    });
    auto f = std::async(std::launch::async, [this] {
      return viewer::Connect({}, server.url(), hostID, "viewer-pc", "", ev.events(),
                             {.RefreshSpacing = std::chrono::milliseconds(100), .ICEServers = loopbackICE(), .Codings = codings});
    });
    answerConsent(true, perms);
    auto r = wait(f);
    ASSERT_TRUE(r) << r.error().message;
    conn = *r;
    auto started = hostEv.starts.recvFor(patience);
    ASSERT_TRUE(started);
    sess = *started.value;
  }

  void TearDown() override {
    if (conn) conn->Close();
    conn.reset();
    EndToEnd::TearDown();
  }

  // The next injector call, or "" after a while.
  std::string nextCall(std::chrono::milliseconds wait = std::chrono::milliseconds(15000)) {
    auto r = injector->calls.recvFor(wait);
    return r ? *r.value : "";
  }

  // Waits until the host's permissions have reached the viewer.
  void awaitControl(bool on) {
    for (;;) {
      auto p = ev.perms.recvFor(patience);
      ASSERT_TRUE(p) << "the permissions did not arrive";
      if (p.value->Control == on) return;
    }
  }

  SyntheticDesk desk{300, 200};
  // What the viewer announces beyond JPEG tiles; all it decodes unless a test says otherwise.
  std::vector<std::string> codings = viewer::Settings{}.Codings;
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  ScreenEvents ev;
  std::shared_ptr<viewer::Conn> conn;
  std::shared_ptr<host::Session> sess;
};

TEST_F(Streaming, ComposedScreenFollowsTheHostAndUnchangedFramesSendNothing) {
  desk.set(300, 200, gradient);
  open({.View = true});
  auto size = ev.sizes.recvFor(patience);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size.value, std::make_pair(300, 200));
  auto screen = ev.frameShowing(desk.frame());
  ASSERT_TRUE(screen);
  expectClose(*screen, desk.frame(), "first frame");

  // Nothing changes: ten ticks and more without a frame.
  EXPECT_TRUE(ev.noFrameFor(std::chrono::milliseconds(600)));

  // One tile changes (the middle one of the bottom row, which is 72 pixels high).
  desk.set(300, 200, [](int x, int y, std::uint8_t* p) {
    gradient(x, y, p);
    if (x >= 128 && x < 256 && y >= 128) p[0] = p[1] = p[2] = 30;
  });
  auto next = ev.nextFrame();
  ASSERT_TRUE(next);
  EXPECT_EQ(next, screen) << "the same screen, drawn into";
  expectClose(*next, desk.frame(), "after one tile changed");
  EXPECT_TRUE(ev.noFrameFor(std::chrono::milliseconds(300)));
}

TEST_F(Streaming, RefreshRepaintsEverything) {
  desk.set(300, 200, gradient);
  open({.View = true});
  auto screen = ev.frameShowing(desk.frame());
  ASSERT_TRUE(screen);
  // Spoil the viewer's copy; with nothing changing on the host it would stay spoilt.
  auto black = capture::Image::make(300, 200);
  std::fill(black.data(), black.data() + black.pitch() * 200, 0);
  screen->draw(black, {0, 0, 300, 200});
  EXPECT_TRUE(ev.noFrameFor(std::chrono::milliseconds(300)));
  EXPECT_GT(compare(*screen, desk.frame()).mean, 50);

  viewer::ConnProbe::refresh(*conn);
  auto repainted = ev.nextFrame();
  ASSERT_TRUE(repainted);
  expectClose(*repainted, desk.frame(), "after a refresh");
}

TEST_F(Streaming, ScaleAndDisplaySwitchesChangeWhatIsSentAndWherePointingLands) {
  desk.set(300, 200, gradient);
  open({.View = true, .Control = true},
       {{.Index = 0, .Bounds = {0, 0, 300, 200}}, {.Index = 1, .Bounds = {-1920, 0, -1620, 200}}});
  auto listed = ev.displays.recvFor(patience);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed.value->first.size(), 2u);
  EXPECT_EQ(listed.value->second, 0);
  ASSERT_TRUE(ev.frameShowing(desk.frame()));

  // Half size: a new screen of half the size, showing the host's frame scaled down.
  conn->SetQuality(90, 50);
  for (;;) {
    auto s = ev.sizes.recvFor(patience);
    ASSERT_TRUE(s) << "no new size";
    if (*s.value == std::make_pair(150, 100)) break;
  }
  auto reference = capture::Image::make(150, 100);
  auto full = desk.frame();
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 150; ++x) std::memcpy(reference.row(y) + x * 4, full.row(y * 2) + x * 8, 4);
  auto half = ev.frameShowing(reference);
  ASSERT_TRUE(half) << "the half-size picture was never complete";
  expectClose(*half, reference, "half scale");
  // Pointing in the half-size frame lands at double the distance on the host.
  conn->MouseMove(10, 20);
  EXPECT_EQ(nextCall(), "move 20 40");

  // The second display, 1920 pixels left of the first: a fresh full frame although nothing
  // changed, and pointing relative to its corner.
  conn->SetQuality(0, 0);
  conn->SetDisplay(1);
  for (;;) {
    auto d = ev.displays.recvFor(patience);
    ASSERT_TRUE(d) << "no display list after the switch";
    if (d.value->second == 1) break;
  }
  auto second = ev.frameShowing(desk.frame());
  ASSERT_TRUE(second);
  expectClose(*second, desk.frame(), "second display");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the pointer rate limit
  conn->MouseMove(10, 20);
  EXPECT_EQ(nextCall(), "move -1910 20");
}

// A viewer that draws slower than the host captures, as behind a slow link: the host keeps at
// most two frames on their way instead of queueing what the viewer cannot take, the viewer
// keeps drawing, and a new scale reaches the viewer before the first frame drawn at it.
TEST_F(Streaming, ASlowViewerGetsFewFramesInFlightAndEachSizeBeforeItsFrames) {
  // Noise in every pixel of every grab: each frame is large and every tile changes. Shared
  // with the host's capture loop and the viewer's handlers, which may outlive this body.
  struct Noise {
    std::mutex mu;
    std::mt19937 rnd{1};
    std::atomic<std::uint64_t> grabs = 0;
  };
  auto noise = std::make_shared<Noise>();
  startHost([noise](host::Engine& e) {
    e.Displays = {{.Index = 0, .Bounds = {0, 0, 400, 300}}};
    e.Capture = [noise]() -> util::Result<capture::Image> {
      auto img = capture::Image::make(400, 300);
      std::lock_guard lock(noise->mu);
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400 * 4; ++x) img.row(y)[x] = static_cast<std::uint8_t>(noise->rnd());
      ++noise->grabs;
      return img;
    };
  });

  // Every event of the screen in the order the viewer reports it, with the grabs made by then.
  struct Seen {
    bool frame;  // else a new size
    int w, h;
    std::uint64_t grabs;
  };
  auto seen = std::make_shared<util::Chan<Seen>>(4096);
  viewer::Events events{
      .OnScreen = [seen, noise](int w, int h) { seen->trySend({false, w, h, noise->grabs.load()}); },
      .OnFrame = [seen, noise](const std::shared_ptr<viewer::Screen>& s) {
        seen->trySend({true, s->width(), s->height(), noise->grabs.load()});
      },
  };
  auto f = std::async(std::launch::async, [&] {
    return viewer::Connect({}, server.url(), hostID, "viewer-pc", "", events, {.ICEServers = loopbackICE()});
  });
  answerConsent(true, {.View = true});
  auto r = wait(f);
  ASSERT_TRUE(r) << r.error().message;
  conn = *r;
  // The viewer takes half a megabyte per second, well under what the host would send.
  viewer::ConnProbe::tapVideo(*conn, [](std::size_t bytes) {
    std::this_thread::sleep_for(std::chrono::microseconds(2 * bytes));
  });

  int frames = 0, mostInFlight = 0;
  std::pair<int, int> size{0, 0};
  bool scaled = false;
  for (int shownAtHalf = 0; shownAtHalf < 10;) {
    auto e = seen->recvFor(patience);
    ASSERT_TRUE(e) << "the viewer stopped drawing after " << frames << " frames";
    if (!e.value->frame) {
      size = {e.value->w, e.value->h};
      continue;
    }
    ++frames;
    // Every frame is drawn on a screen of the size announced last.
    EXPECT_EQ(std::make_pair(e.value->w, e.value->h), size) << "frame " << frames;
    // Grabbed and not yet drawn: the frames on their way, and one being made.
    if (frames > 10) mostInFlight = std::max(mostInFlight, static_cast<int>(e.value->grabs) - frames);
    if (frames == 15 && !scaled) {
      conn->SetQuality(70, 50);
      scaled = true;
    }
    if (size == std::make_pair(200, 150)) ++shownAtHalf;
  }
  EXPECT_LE(mostInFlight, 3);
}

// The codings negotiated end to end: whatever a viewer announces, the host sends only message
// kinds it announced, and the screen it composes ends as the host's picture. The screen is a
// page of text with a corner of four tiles where a picture moves for a while, then stops.
struct Negotiation {
  const char* name;
  std::vector<std::string> announced;
  bool palette;                                  // kind 4 expected (and only then allowed)
  std::optional<proto::VideoCodec> video;        // kind 5 of this codec expected
};

class Negotiating : public Streaming, public ::testing::WithParamInterface<Negotiation> {};

// Text: few colours, which palette rectangles carry exactly.
void page(int x, int y, std::uint8_t* p) {
  const bool ink = (x / 2) % 5 == 0 && (y / 4) % 4 != 0;
  p[0] = p[1] = p[2] = ink ? 40 : 235;
}
// A smooth picture with thousands of colours in each tile, shifted by `step`: ramps up and
// down again, without the hard edge a wrapping ramp would put at a different place each step.
std::uint8_t triangle(int v) {
  v %= 512;
  return static_cast<std::uint8_t>(v < 256 ? v : 511 - v);
}
void moving(int x, int y, int step, std::uint8_t* p) {
  p[0] = triangle(x + 3 * step);
  p[1] = triangle(y + 2 * step);
  p[2] = triangle((x + y) / 2 + 5 * step);
}
constexpr int kMovingSide = 256;  // 2 × 2 tiles in the top left corner

capture::Image snapshot(const viewer::Screen& s) {
  auto view = s.read();
  auto img = capture::Image::make(view.width(), view.height());
  for (int y = 0; y < view.height(); ++y) std::memcpy(img.row(y), view.row(y), 4 * static_cast<std::size_t>(view.width()));
  return img;
}

TEST_P(Negotiating, TheHostSendsOnlyWhatTheViewerAnnouncedAndTheScreenEndsAsTheHostsPicture) {
  const Negotiation& c = GetParam();
  codings = c.announced;
  desk.set(512, 384, [](int, int, std::uint8_t*) {});
  open({.View = true}, {{.Index = 0, .Bounds = {0, 0, 512, 384}}});
  ASSERT_TRUE(ev.nextFrame());

  // The kinds of "video" messages from here on, a video frame's kind with its codec.
  struct Seen {
    std::mutex mu;
    std::set<std::pair<int, int>> kinds;  // kind, codec (0 for other kinds)
    int lastPicture = 0;                  // the kind of the last tile, rectangle or video frame
  };
  auto seen = std::make_shared<Seen>();
  viewer::ConnProbe::watchVideo(*conn, [seen](std::span<const std::uint8_t> m) {
    if (m.empty()) return;
    std::lock_guard lock(seen->mu);
    seen->kinds.insert({m[0], m[0] == proto::VideoFrameKind && m.size() > 1 ? m[1] : 0});
    if (m[0] != proto::FrameEndKind && m[0] != proto::FrameSizeKind) seen->lastPicture = m[0];
  });

  desk.set(512, 384, page);
  // Two seconds of motion, forty ticks of the host; for a video coding, on a loaded machine,
  // as long as it takes for the video to start (the corner changes on most ticks then).
  const auto start = std::chrono::steady_clock::now();
  const auto keepMoving = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now < start + std::chrono::seconds(2)) return true;
    std::lock_guard lock(seen->mu);
    return c.video && !seen->kinds.contains({proto::VideoFrameKind, static_cast<int>(*c.video)}) && now < start + patience;
  };
  for (int step = 0; keepMoving(); ++step) {
    desk.set(512, 384, [step](int x, int y, std::uint8_t* p) {
      if (x < kMovingSide && y < kMovingSide) return moving(x, y, step, p);
      page(x, y, p);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still again: the last picture stays, and after the motion the host sends it sharp.
  const capture::Image want = desk.frame();
  // The frames until the stream falls quiet: the last is the picture that stays.
  std::shared_ptr<viewer::Screen> last;
  for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;) {
    auto r = ev.frames.recvFor(std::chrono::milliseconds(800));
    if (!r) break;
    last = *r.value;
  }
  ASSERT_TRUE(last);
  const capture::Image screen = snapshot(*last);
  ASSERT_EQ(screen.width(), want.width());
  const double whole = test::psnr(screen, want, 0, 0);
  EXPECT_GE(whole, 30) << "the composed screen against the host's picture, in dB";
  // The region that moved, once still: a smooth picture as JPEG or the sharper refresh after video.
  auto corner = capture::Image::make(kMovingSide, kMovingSide);
  for (int y = 0; y < kMovingSide; ++y) std::memcpy(corner.row(y), screen.row(y), 4 * kMovingSide);
  EXPECT_GE(test::psnr(corner, want, 0, 0), 40) << "the moving corner as it stays";
  if (c.palette) {
    // A tile of text away from the motion came as a palette rectangle: exact.
    auto text = capture::Image::make(128, 128);
    for (int y = 0; y < 128; ++y) std::memcpy(text.row(y), screen.row(256 + y) + 4 * 384, 4 * 128);
    EXPECT_EQ(test::psnr(text, want, 384, 256), std::numeric_limits<double>::infinity());
  }

  std::set<std::pair<int, int>> wantKinds{{proto::TileKind, 0}, {proto::FrameEndKind, 0}};
  if (c.palette) wantKinds.insert({proto::PaletteRectKind, 0});
  if (c.video) wantKinds.insert({proto::VideoFrameKind, static_cast<int>(*c.video)});
  std::lock_guard lock(seen->mu);
  EXPECT_NE(seen->lastPicture, proto::VideoFrameKind) << "after the motion, the region again as still pictures";
  seen->kinds.erase({proto::FrameSizeKind, 0});  // sent with every new size, to any viewer that takes it
  EXPECT_EQ(seen->kinds, wantKinds);
}

INSTANTIATE_TEST_SUITE_P(
    Codings, Negotiating,
    ::testing::Values(Negotiation{"nothing", {}, false, std::nullopt},
                      Negotiation{"palette", {"zpal"}, true, std::nullopt},
                      Negotiation{"vp8", {"vp8"}, false, proto::VideoCodec::VP8},
                      Negotiation{"everything", {"zpal", "vp9", "vp8"}, true, proto::VideoCodec::VP9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Streaming, InputArrivesOnlyWithControlAndHeldKeysAreReleasedWhenItIsWithdrawn) {
  open({.View = true});
  ASSERT_TRUE(ev.nextFrame());
  conn->MouseButton(0, true, 5, 6);
  conn->Key("A", true);
  conn->SendCAD();
  EXPECT_EQ(nextCall(std::chrono::milliseconds(500)), "") << "view only: nothing reaches the host";

  sess->SetControl(true);
  awaitControl(true);
  conn->MouseButton(0, true, 5, 6);
  conn->Key("LeftShift", true);
  conn->Wheel(0, -2);
  conn->Text("Ёж");
  for (auto want : {"move 5 6", "button 0 down", "key LeftShift down", "wheel 0 -2", "text Ёж"}) {
    EXPECT_EQ(nextCall(), want);
  }
  // On "control", so not ordered with the input messages.
  conn->SendCAD();
  EXPECT_EQ(nextCall(), "sas");

  sess->SetControl(false);
  EXPECT_EQ(nextCall(), "release all [button 0][key LeftShift]");
  awaitControl(false);
  conn->Key("B", true);
  conn->SendCAD();
  EXPECT_EQ(nextCall(std::chrono::milliseconds(500)), "");
}

}  // namespace
}  // namespace velmo::test
