// The desktop application as a host, end to end: a viewer asks through the real rendezvous
// server, the local user grants control in the consent dialog, and the viewer's pointer moves
// on this X display; the session's end closes the toolbar and lands in the journal.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "support/recorded_dialogs.hpp"
#include "support/rendezvous.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/desktop.hpp"
#include "viewer/conn.hpp"

// X11 last: its macros clash with ordinary names.
#include <X11/Xlib.h>

namespace velmo::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the UI loop until `done` holds or the time is up.
template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds limit = 20s) {
  // Polls the predicate; qWait processes events between checks, so the UI, the dialogs and queued
  // callbacks keep running while the test waits.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(20);
  }
  return true;
}

consentDialog* openConsent() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = dynamic_cast<consentDialog*>(w); c && c->isVisible() && !c->decided()) return c;
  return nullptr;
}

struct Pointer {
  int x = -1, y = -1;
};
Pointer pointerOf(Display* d) {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  // The pointer's position is read in root-window coordinates, which the viewer's MouseMove is
  // expected to match.
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

TEST(DesktopHost, ConsentedViewerDrivesThePointerOfThisDisplay) {
  // The process ID keeps parallel runs apart, and removing first clears anything left by an
  // earlier run with the same ID.
  const fs::path home = fs::temp_directory_path() / ("velmo-desktop-host-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  test::RecordedDialogs dialogs;
  test::Rendezvous server;
  ASSERT_TRUE(server.ok()) << server.error();

  auto desktop = std::make_unique<Desktop>(config::Config{.SignalURL = server.url(), .Name = "desktop-host"},
                                           [](host::Engine& e) {
                                             // Short redial and link-report delays keep the test's
                                             // waits brief.
                                             e.RedialDelay = 200ms;
                                             e.LinkReportDelay = 100ms;
                                           });
  desktop->window().show();
  // The label shows the ID with spaces between groups, as in 123 456 789, which is 11 characters;
  // the next line strips the spaces.
  ASSERT_TRUE(waitFor([&] { return desktop->window().idLabel()->text().size() == 11; }))
      << desktop->window().idLabel()->text().toStdString();
  const std::string id = desktop->window().idLabel()->text().remove(' ').toStdString();
  EXPECT_EQ(desktop->window().statusLabel()->text(), "готов к подключениям");

  // Connect runs on another thread because the consent dialog it waits for must be answered here,
  // on the UI loop.
  auto connecting = std::async(std::launch::async, [&] {
    return viewer::Connect({}, server.url(), id, "viewer-pc", "", viewer::Events{},
                           {.ICEServers = std::vector<proto::ICEServer>{{{"stun:127.0.0.1:9"}, "", ""}}});
  });
  consentDialog* consent = nullptr;
  ASSERT_TRUE(waitFor([&] { return (consent = openConsent()) != nullptr; })) << "no consent dialog";
  // Control is ticked before allowing, so the granted permissions include it, which is checked
  // once the connection is made.
  QTest::mouseClick(consent->controlBox(), Qt::LeftButton);
  ASSERT_TRUE(consent->controlBox()->isChecked());
  for (auto* b : consent->findChildren<QPushButton*>())
    if (b->text() == "Разрешить") QTest::mouseClick(b, Qt::LeftButton);

  ASSERT_TRUE(waitFor([&] { return connecting.wait_for(0s) == std::future_status::ready; }, 60s));
  auto conn = connecting.get();
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE(waitFor([&] { return desktop->bridge().toolbar() != nullptr; })) << "no session toolbar";
  EXPECT_TRUE((*conn)->Perms().Control);

  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  Pointer at;
  // The move is sent again on each poll until the X pointer reads those coordinates or the time
  // runs out.
  const bool moved = waitFor([&] {
    (*conn)->MouseMove(321, 234);
    at = pointerOf(x);
    return at.x == 321 && at.y == 234;
  });
  EXPECT_TRUE(moved) << "pointer at " << at.x << "," << at.y;
  XCloseDisplay(x);

  (*conn)->Close();
  // The viewer closed the session, so the toolbar has to disappear on its own.
  EXPECT_TRUE(waitFor([&] { return desktop->bridge().toolbar() == nullptr; })) << "the toolbar stayed open";
  const fs::path journal = home / "velmo" / "sessions.jsonl";
  EXPECT_TRUE(waitFor([&] { return fs::exists(journal); }));
  std::ifstream in(journal);
  std::string line;
  // Only the first line is read; the session is this run's only journal entry, since the directory
  // was emptied at the start.
  std::getline(in, line);
  EXPECT_NE(line.find("viewer-pc"), std::string::npos) << line;
  EXPECT_NE(line.find("сессию завершила вторая сторона"), std::string::npos) << line;

  // The viewer connection is dropped before the desktop, and the temporary home is removed last.
  conn->reset();
  desktop.reset();
  fs::remove_all(home);
}

}  // namespace
}  // namespace velmo::ui
