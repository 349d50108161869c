// How long the desktop application's UI thread is kept from its events while the local user
// accepts a request, a viewer streams a changing 1080p screen, the user changes a permission
// and ends the session — three times over. A 1 ms probe timer on the UI thread measures the
// event loop's lateness; the same probe on an idle loop in the same run is the baseline.
//
//   ui_stall_bench [--cycles N=3] [--stream-seconds S=3]

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "input/null_injector.hpp"
#include "rtc/peer.hpp"
#include "signal/server.hpp"
#include "stream/desktop_frames.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/desktop.hpp"
#include "ui/dialogs.hpp"
#include "viewer/conn.hpp"

namespace {

using namespace velmo;
using namespace std::chrono_literals;

// Times every event the UI thread dispatches: a handler that waits on something shows up as
// one long event, while the probe below also sees the thread merely losing the CPU.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    QElapsedTimer t;
    t.start();
    const bool handled = QApplication::notify(receiver, event);
    if (measuring) {
      const double ms = t.nsecsElapsed() / 1e6;
      if (ms > longest) {
        longest = ms;
        longestType = event->type();
      }
    }
    return handled;
  }
  bool measuring = false;
  double longest = 0;
  int longestType = 0;
};

// Records how late each tick of a 1 ms timer comes, in milliseconds.
class LoopProbe {
 public:
  LoopProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ >= 0) gaps_.push_back((now - last_) / 1e6);
      last_ = now;
    });
  }
  void start() {
    gaps_.clear();
    last_ = -1;
    clock_.start();
    timer_.start();
  }
  std::vector<double> stop() {
    timer_.stop();
    return gaps_;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  std::vector<double> gaps_;
};

template <class Pred>
bool runUntil(Pred done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void runFor(std::chrono::milliseconds d) {
  runUntil([] { return false; }, d);
}

ui::consentDialog* openConsent() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = dynamic_cast<ui::consentDialog*>(w); c && c->isVisible() && !c->decided()) return c;
  return nullptr;
}

QAbstractButton* buttonIn(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QAbstractButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The user's clicks run their handlers on the UI thread; the longest one is kept.
double longestClick = 0;
void timedClick(QAbstractButton* b) {
  QElapsedTimer t;
  t.start();
  b->click();
  longestClick = std::max(longestClick, t.nsecsElapsed() / 1e6);
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Dialogs are not what is measured: shown ones would need a user.
class SilentDialogs final : public ui::Dialogs {
 public:
  void information(QWidget*, const QString&, const QString&) override {}
  void error(QWidget*, const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
  void confirm(QWidget*, const QString&, const QString&, std::function<void(bool)> answer) override { answer(true); }
};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "ui_stall_bench: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 3, streamSeconds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--cycles") cycles = std::atoi(argv[i + 1]);
    if (name == "--stream-seconds") streamSeconds = std::atoi(argv[i + 1]);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const auto home = std::filesystem::temp_directory_path() / ("velmo-ui-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  TimedApplication app(argc, argv);
  SilentDialogs silent;
  ui::setDialogs(&silent);
  rtc::ConfigureFactory({.LoopbackOnly = true});

  signal::Server server({.Addr = "127.0.0.1:0"});
  auto port = server.Listen();
  if (!port) die(port.error().message.c_str());
  std::jthread serving([&](std::stop_token stop) { (void)server.Serve(stop); });
  const std::string url = "ws://127.0.0.1:" + std::to_string(*port) + "/ws";

  auto frames = bench::animation();
  std::atomic<std::size_t> grabs = 0;
  auto desktop = std::make_unique<ui::Desktop>(config::Config{.SignalURL = url, .Name = "bench-host"}, [&](host::Engine& e) {
    e.Injector = std::make_shared<input::NullInjector>();
    e.Displays = {{.Index = 0, .Bounds = {0, 0, bench::kWidth, bench::kHeight}}};
    e.Capture = [&]() -> util::Result<capture::Image> { return frames[grabs.fetch_add(1) % frames.size()]; };
  });
  desktop->window().show();
  LoopProbe probe;

  probe.start();
  runFor(2000ms);
  const std::vector<double> idle = probe.stop();
  if (!runUntil([&] { return desktop->window().idLabel()->text().size() == 11; }, 20s)) die("the host did not register");
  const std::string id = desktop->window().idLabel()->text().remove(' ').toStdString();

  std::vector<double> busy, streaming;
  std::atomic<long> framesSeen = 0;
  app.measuring = true;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    probe.start();
    viewer::Events ev;
    ev.OnFrame = [&](const std::shared_ptr<viewer::Screen>&) { ++framesSeen; };
    auto connecting = std::async(std::launch::async, [&] {
      return viewer::Connect({}, url, id, "bench-viewer", "", ev, {.ICEServers = std::vector<proto::ICEServer>{}});
    });
    ui::consentDialog* consent = nullptr;
    if (!runUntil([&] { return (consent = openConsent()) != nullptr; }, 20s)) die("no consent dialog");
    consent->controlBox()->setChecked(true);
    timedClick(buttonIn(consent, "Разрешить"));
    if (!runUntil([&] { return connecting.wait_for(0s) == std::future_status::ready; }, 60s)) die("Connect hangs");
    auto conn = connecting.get();
    if (!conn) die(conn.error().message.c_str());
    if (!runUntil([&] { return desktop->bridge().toolbar() != nullptr; }, 20s)) die("no toolbar");
    // The streaming stretch alone: what the host's and viewer's own threads cost the UI thread
    // on this machine when the user does nothing.
    std::vector<double> before = probe.stop();
    busy.insert(busy.end(), before.begin(), before.end());
    probe.start();
    runFor(std::chrono::seconds(streamSeconds));
    std::vector<double> quiet = probe.stop();
    streaming.insert(streaming.end(), quiet.begin(), quiet.end());
    probe.start();
    QWidget* bar = desktop->bridge().toolbar()->window();
    timedClick(buttonIn(bar, "Буфер обмена"));
    timedClick(buttonIn(bar, "Разрешено управление"));
    runFor(500ms);
    timedClick(buttonIn(bar, "Завершить сессию"));
    if (!runUntil([&] { return desktop->bridge().toolbar() == nullptr; }, 20s)) die("the session did not end");
    runFor(300ms);
    std::vector<double> gaps = probe.stop();
    busy.insert(busy.end(), gaps.begin(), gaps.end());
    // The viewer is another program in real life: its close is not the UI thread's work.
    std::thread([c = std::move(*conn)] { c->Close(); }).detach();
  }

  std::printf("UI thread: time between ticks of a 1 ms timer (ms)\n");
  std::printf("%-44s %8s %8s %8s %8s\n", "", "median", "p99", "p99.9", "max");
  std::printf("%-44s %8.2f %8.2f %8.2f %8.2f\n", "idle loop (baseline)", quantile(idle, 0.5), quantile(idle, 0.99),
              quantile(idle, 0.999), quantile(idle, 1.0));
  std::printf("%-44s %8.2f %8.2f %8.2f %8.2f\n", "streaming, nobody touches the UI", quantile(streaming, 0.5),
              quantile(streaming, 0.99), quantile(streaming, 0.999), quantile(streaming, 1.0));
  std::printf("%-44s %8.2f %8.2f %8.2f %8.2f\n", "consent, permission changes, end (x cycles)",
              quantile(busy, 0.5), quantile(busy, 0.99), quantile(busy, 0.999), quantile(busy, 1.0));
  std::printf("longest single event handled on the UI thread: %.2f ms (event type %d)\n", app.longest,
              app.longestType);
  std::printf("longest click handler (accept, permission changes, end of session): %.2f ms\n", longestClick);
  std::printf("longest stall during the user's actions beyond streaming's own max: %.2f ms (goal <= 16 ms); "
              "%d cycles, %ld frames streamed\n",
              std::max(0.0, quantile(busy, 1.0) - quantile(streaming, 1.0)), cycles, framesSeen.load());
  desktop.reset();
  ui::setDialogs(nullptr);
  std::filesystem::remove_all(home);
  return 0;
}
