// The remote window's figures:
//   1. painting one 1080p frame into a 1280 × 764 screen widget (smoothly scaled), beside
//      the nearest-pixel draw of the same pixels it used before and beside the same frame
//      already in Qt's own pixel format (the fastest path Qt has);
//   2. a full-screen change on the host until the widget paints it (p50/p99);
//   3. a Qt mouse press in the widget until the host's injector is called (p50/p99);
//   4. the UI thread's longest stall while a 200 MB file is sent, beside the same idle.
// The host is a real engine in this process with a synthetic screen; the link is real
// WebRTC on loopback. Run on the offscreen platform.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "e2e/session_fixture.hpp"
#include "ui/dialogs.hpp"
#include "ui/remote_control.hpp"
#include "ui/remote_screen.hpp"
#include "ui/remote_window.hpp"
#include "ui/send_flow.hpp"
#include "viewer/screen.hpp"

namespace {

using namespace velmo;
using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to fractional milliseconds, so tick-count differences can be
// reported like the timers' figures.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Summary {
  double p50, p99, max;
};
// Takes the vector by value so sorting leaves the caller's samples alone; empty input gives zeros,
// and a quantile's index is q × size clamped to the last element, e.g. 200 samples give p50 at
// index 100 and p99 at index 198.
Summary summarise(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))]; };
  return {at(0.5), at(0.99), v.back()};
}

// Every setup failure or timeout ends the process with status 1 before any later figure is
// printed.
void die(const char* what) {
  std::fprintf(stderr, "viewer_ui_bench: %s\n", what);
  std::exit(1);
}

// Dialogs that nobody answers: the flows' final boxes are not the bench's business.
struct SilentDialogs final : ui::Dialogs {
  // Information and error keep their text in last; the send section waits for last to become
  // non-empty to know the flow has finished. Confirm and offer never call their callbacks, so a
  // flow waiting on them stays pending.
  void information(QWidget*, const QString&, const QString& text) override { last = text; }
  void error(QWidget*, const QString& text) override { last = text; }
  void confirm(QWidget*, const QString&, const QString&, std::function<void(bool)>) override {}
  void offer(QWidget*, const QString&, const QString&, const QString&, std::function<void(bool)>) override {}
  QString last;
};

// Records when the host's injector is asked for a button press.
struct TimedInjector final : input::Injector {
  void Key(std::string_view, bool) override {}
  // Only presses are recorded, as a steady_clock tick count; the atomic lets the main loop poll it
  // while the host side writes it.
  void MouseButton(int, bool down) override {
    if (down) pressed.store(Clock::now().time_since_epoch().count());
  }
  void MouseMove(std::int64_t, std::int64_t) override {}
  void ReleaseAll() override {}
  void Text(std::string_view) override {}
  void Wheel(int, int) override {}
  std::atomic<Clock::rep> pressed = 0;
};

// Pumps Qt events in slices of at most 5 ms, because connection, paints and flows progress only
// while the UI thread handles events; it dies rather than returning on timeout.
void waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  for (auto deadline = Clock::now() + limit; !done(); QCoreApplication::processEvents(QEventLoop::AllEvents, 5))
    if (Clock::now() > deadline) die("timed out");
}

// Fills a viewer screen from desk, lays the widget out at 1280 × 764 for a 1920 × 1080 remote,
// then times four ways of painting into the same RGB32 target.
void paintFigures(const capture::Image& desk) {
  auto frame = viewer::Screen::make(1920, 1080);
  frame->draw(desk, capture::Rect{0, 0, 1920, 1080});
  ui::remoteScreen screen;
  screen.resize(1280, 764);
  screen.setRemoteSize(1920, 1080);
  screen.updateFrame(frame);
  QImage target(1280, 764, QImage::Format_RGB32);
  // The hand-made draws use the widget's own image rectangle, so every way scales to the same
  // area.
  const QRectF rect = screen.layoutParams()->imageRect();
  // Wraps desk's bytes in place using its pitch; RGBX8888 matches the R, G, B, 255 byte order that
  // main writes.
  const QImage pixels(desk.data(), 1920, 1080, qsizetype(desk.pitch()), QImage::Format_RGBX8888);
  // The same frame already converted to Qt's RGB32.
  const QImage rgb32 = pixels.convertToFormat(QImage::Format_RGB32);
  // The closures hold image by reference; pixels, rgb32 and target are locals of this function and
  // outlive every call.
  auto drawn = [&](const QImage& image, bool smooth) {
    return [&, smooth] {
      QPainter p(&target);
      p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
      p.drawImage(rect, image);
    };
  };
  struct Way {
    const char* name;
    std::function<void()> paint;
    std::vector<double> ms;
  };
  // ways[1] is the baseline for the ratio column printed below.
  Way ways[] = {
      {"widget (smooth)", [&] { screen.render(&target); }, {}},
      {"nearest pixel, as the widget drew before", drawn(pixels, false), {}},
      {"Qt's own RGB32, nearest pixel", drawn(rgb32, false), {}},
      {"Qt's own RGB32, smooth", drawn(rgb32, true), {}},
  };
  // In turns, so that the machine's load falls on every way alike.
  for (int round = 0; round < 200; ++round)
    for (Way& way : ways) {
      auto t0 = Clock::now();
      way.paint();
      way.ms.push_back(ms(Clock::now() - t0));
    }
  // A ratio is way p50 over this p50, e.g. 3.00 ms against 1.50 ms prints 2.00x.
  const Summary base = summarise(ways[1].ms);
  std::printf("paint 1080p into 1280x764, 200 rounds in turns:\n");
  for (Way& way : ways) {
    const Summary s = summarise(way.ms);
    std::printf("  %-42s p50 %6.2f ms  p99 %6.2f ms  (p50 %.2fx the nearest-pixel draw)\n", way.name, s.p50, s.p99,
                s.p50 / base.p50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  SilentDialogs dialogs;
  ui::setDialogs(&dialogs);

  // A pattern with varied pixels, so scaling has real work; bytes wrap, e.g. x = 300 stores R =
  // 44, and alpha is opaque.
  capture::Image desk = capture::Image::make(1920, 1080);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      std::uint8_t* p = desk.row(y) + x * 4;
      p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x ^ y), p[3] = 255;
    }
  // The paint figures are taken before the engine and link exist, so their threads do not compete.
  paintFigures(desk);

  rtc::ConfigureFactory({.LoopbackOnly = true});
  // A per-process directory, so parallel runs do not share downloads; it is removed at the end.
  const auto tmp = std::filesystem::temp_directory_path() / ("velmo-ui-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp / "downloads");
  ::setenv("VELMO_DOWNLOAD_DIR", (tmp / "downloads").c_str(), 1);

  test::Rendezvous server;
  if (!server.ok()) die("no rendezvous server");
  test::HostEvents hostEv;
  host::Engine engine;
  engine.SignalURL = server.url();
  engine.Name = "bench-host";
  auto injector = std::make_shared<TimedInjector>();
  engine.Injector = injector;
  engine.Displays = {{.Index = 0, .Bounds = {0, 0, 1920, 1080}}};
  // The host's whole screen is one grey level that the bench changes.
  std::atomic<int> level = 40;
  std::atomic<Clock::rep> changedAt = 0;
  // Each capture is a fresh uniform image covering pitch × height bytes, so any pixel shows the
  // current level.
  engine.Capture = [&] {
    auto img = capture::Image::make(1920, 1080);
    std::fill(img.data(), img.data() + img.pitch() * img.height(), std::uint8_t(level.load()));
    return util::Result<capture::Image>(std::move(img));
  };
  hostEv.wire(engine);
  std::jthread runner([&](std::stop_token stop) { engine.Run(stop); });
  // The host's ID is needed to connect; no ID within the patience means registration failed.
  auto id = hostEv.ids.recvFor(test::patience);
  if (!id) die("the host did not register");

  // Owned here and deleted explicitly before the connection is released.
  auto* win = new ui::remoteWindow(QStringLiteral("bench"), ui::targetComputer);
  std::shared_ptr<viewer::Conn> conn;
  // Atomic because the connection's frame callback stores it while the paint watcher reads it.
  std::atomic<std::shared_ptr<viewer::Screen>> shown;
  win->startConnect(
      [&](std::stop_token stop, viewer::Events ev) -> util::Result<std::shared_ptr<ui::RemoteControl>> {
        auto onFrame = ev.OnFrame;
        // Keeps the newest screen for the paint watcher, then hands the frame on to the window's
        // own handler unchanged.
        ev.OnFrame = [&shown, onFrame](const std::shared_ptr<viewer::Screen>& s) {
          shown.store(s);
          onFrame(s);
        };
        auto c = viewer::Connect(stop, server.url(), *id.value, "bench-viewer", "", ev,
                                 {.ICEServers = test::loopbackICE()});
        if (!c) return std::unexpected(c.error());
        // Kept so the file-sending section can reach the same connection.
        conn = *c;
        return ui::controlOver(*c);
      },
      nullptr, nullptr);
  auto req = hostEv.consents.recvFor(test::patience);
  if (!req) die("no consent asked");
  // Control and Files are granted too, because the mouse and send sections need them.
  req.value->Respond(true, {.View = true, .Control = true, .Files = true});
  waitUntil([&] { return win->isVisible() && shown.load() != nullptr; });

  // 2. Host change → repaint: each paint of the screen widget looks at the pixel it shows.
  ui::remoteScreen* screen = win->screen();
  // Returning false lets the widget paint as usual; the filter sees the paint before the widget
  // handles it, so the sampled pixel is what is about to be painted.
  struct PaintWatch : QObject {
    std::function<void()> onPaint;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) onPaint();
      return false;
    }
  } watch;
  std::vector<double> latency;
  int want = -1;
  watch.onPaint = [&] {
    auto s = shown.load();
    if (!s || want < 0) return;
    // Byte 0 of the centre pixel (960, 540); a tolerance of 3 absorbs lossy coding, e.g. want 200
    // and seen 198 counts as arrived.
    const int seen = s->read().row(540)[960 * 4];
    if (std::abs(seen - want) <= 3) {
      latency.push_back(ms(Clock::duration(Clock::now().time_since_epoch().count() - changedAt.load())));
      want = -1;
    }
  };
  screen->installEventFilter(&watch);
  // Alternates 200 and 40 starting with 200, so each step differs from the initial 40 and from the
  // previous level. want is armed before the level changes, so the first paint showing it is
  // caught.
  for (int i = 0; i < 60; ++i) {
    const int next = (i % 2) ? 40 : 200;
    want = next;
    changedAt.store(Clock::now().time_since_epoch().count());
    level.store(next);
    waitUntil([&] { return want < 0; });
  }
  auto l = summarise(latency);
  std::printf("host full-screen change -> widget paint (1080p, loopback, capture every 50 ms): p50 %.1f ms, p99 %.1f ms "
              "(%zu changes)\n",
              l.p50, l.p99, latency.size());

  // 3. Qt mouse press → the host's injector.
  std::vector<double> input;
  const QPointF at(400, 300);
  for (int i = 0; i < 100; ++i) {
    // Cleared first, so the wait below sees only this press and not the previous one.
    injector->pressed.store(0);
    const auto t0 = Clock::now();
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously on the UI thread, so t0 precedes all handling.
    QApplication::sendEvent(screen, &press);
    waitUntil([&] { return injector->pressed.load() != 0; });
    input.push_back(ms(Clock::duration(injector->pressed.load() - t0.time_since_epoch().count())));
    // The release ends the press, so the next iteration is a new press; the injector ignores
    // releases.
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(screen, &release);
  }
  auto in = summarise(input);
  std::printf("Qt mouse press -> host injector: p50 %.2f ms, p99 %.2f ms\n", in.p50, in.p99);

  // 4. UI-thread stall: the longest gap between 1 ms timer ticks, idle and while sending.
  auto gaps = [&](const std::function<bool()>& until) {
    // Each tick appends the time since the previous one, the first measured from the start; a
    // stalled UI thread shows up as one long gap.
    std::vector<double> g;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      g.push_back(double(now - last) / 1e6);
      last = now;
    });
    tick.start(1);
    // Send time bounds this wait, hence 300 s rather than the default 20 s.
    waitUntil(until, std::chrono::seconds(300));
    return summarise(g);
  };
  const auto idleEnd = Clock::now() + std::chrono::seconds(2);
  auto idle = gaps([&] { return Clock::now() > idleEnd; });
  const auto file = tmp / "big.bin";
  {
    // 200 blocks of 1 MiB, written and closed before sending starts.
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20, 'v');
    for (int i = 0; i < 200; ++i) out.write(block.data(), std::streamsize(block.size()));
  }
  // Cleared so that only the send flow's own final dialog ends the measurement.
  dialogs.last.clear();
  const auto sendStart = Clock::now();
  // The closure copies the connection pointer, keeping the connection alive for as long as the
  // flow holds it.
  ui::sendFiles(win, [conn](std::filesystem::path p, filexfer::SendProgress pr, filexfer::SendDone d,
                            std::stop_token c) { conn->SendFile(std::move(p), std::move(pr), std::move(d), std::move(c)); },
                {file.string()}, false);
  auto busy = gaps([&] { return !dialogs.last.isEmpty(); });
  const double seconds = std::chrono::duration<double>(Clock::now() - sendStart).count();
  std::printf("UI thread while a 200 MB file is sent (%.1f s, \"%s\"): longest gap %.1f ms, p99 %.1f ms "
              "(idle baseline: longest %.1f ms, p99 %.1f ms)\n",
              seconds, dialogs.last.toStdString().c_str(), busy.max, busy.p99, idle.max, idle.p99);

  // The window goes first, then the connection; the engine thread is stopped and joined before the
  // temporary files are removed.
  delete win;
  conn.reset();
  runner.request_stop();
  runner.join();
  std::filesystem::remove_all(tmp);
  return 0;
}
