// Finished incoming sessions: written to the journal always, reported to the account service
// only while signed in; and closing the application with reports that cannot go out.

#include <QApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "host/engine.hpp"
#include "journal/store.hpp"
#include "login/memory_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/background.hpp"
#include "ui/engine_bridge.hpp"
#include "ui/main_window.hpp"
#include "ui/session_reports.hpp"

namespace velmo::ui {
namespace {

using namespace std::chrono_literals;

// Makes a fresh signed-in account with placeholder tokens and an in-memory token store, so each
// call yields a separate Session object whose address can be told apart from the others.
std::shared_ptr<login::Session> account() {
  return std::make_shared<login::Session>(
      "http://127.0.0.1:1", login::TokenResponse{.AccessToken = "a", .RefreshToken = "r"},
      login::Platform{.Store = std::make_shared<test::MemoryTokenStore>(), .Now = [] { return std::chrono::steady_clock::now(); }});
}

// What a send was given, and a service that answers at once or never (a computer offline).
struct Service {
  // Guards every field below, because sends run on the reports' own thread while the test reads
  // and waits from its own.
  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<login::SessionReport> sent;
  std::vector<login::Session*> accounts;
  // When false, each send blocks until its stop token is requested, like a computer that is
  // offline.
  bool answers = true;
  // Counts sends begun, answered or not, so a test can see how many reports reached the service.
  int attempts = 0;

  SessionReports::Send send() {
    return [this](std::stop_token stop, login::Session& who, const login::SessionReport& r) -> util::Status {
      std::unique_lock lock(mu);
      ++attempts;
      // Wakes waitForAttempts, which sleeps on the same variable until the count it asked for is
      // reached.
      cv.notify_all();
      if (!answers) {
        // The predicate never holds, so this returns only once the stop token is requested, and
        // the send then reports failure.
        cv.wait(lock, stop, [] { return false; });
        return util::fail("отменено");
      }
      sent.push_back(r);
      // Keeps the account each report went out under, so a test can check it was the one signed in
      // at that moment.
      accounts.push_back(&who);
      return {};
    };
  }
  void waitForAttempts(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return attempts >= n; });
  }
};

// A report goes out only for a session that ends while an account is signed in, and every session
// is journalled either way.
TEST(SessionReports, SentWhileSignedInOnlyAndAlwaysJournalled) {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // The journal file lives in the temporary directory, as does any configuration path taken from
  // the XDG_CONFIG_HOME set just above.
  auto store = std::make_shared<journal::Store>(dir.path() / journal::kFileName);
  Service service;
  Background worker;
  SessionReports reports(service.send());
  mainWindow window(config::Config{.SignalURL = "ws://127.0.0.1:1/ws", .Name = "pc"}, store, std::nullopt, worker);
  EngineBridge bridge(window, worker, reports);
  host::Engine engine;
  bridge.connect(engine);

  const journal::Entry first{.Peer = "Анна",
                             .Start = journal::Time(std::chrono::seconds(1700000000)),
                             .End = journal::Time(std::chrono::seconds(1700000125)),
                             .Control = true,
                             .Files = true,
                             .Relayed = true,
                             .Reason = "завершена пользователем"};
  journal::Entry second = first;
  second.Peer = "Борис";
  second.Control = false;
  second.Clipboard = true;
  // The second entry differs from the first in peer, permissions and reason, so the single report
  // can be matched to it field by field.
  second.Reason = "сессию завершила вторая сторона";

  engine.OnSessionRecord(first);  // signed out: the journal only
  auto signedIn = account();
  window.account()->signedIn(signedIn);
  engine.OnSessionRecord(second);
  window.account()->signedOut();
  engine.OnSessionRecord(first);
  // finish waits for pending reports and returns how many were given up at closing; none here,
  // since the service answers.
  EXPECT_EQ(reports.finish(), 0u);

  auto journalled = store->List(0);
  ASSERT_TRUE(journalled.has_value());
  EXPECT_EQ(journalled->size(), 3u);
  ASSERT_EQ(service.sent.size(), 1u);
  EXPECT_EQ(service.accounts[0], signedIn.get());
  const login::SessionReport& r = service.sent[0];
  EXPECT_EQ(r.Peer, "Борис");
  // Start and End become whole seconds since the epoch, so the 125-second gap between them remains
  // 125 in the report.
  EXPECT_EQ(r.Started, 1700000000);
  EXPECT_EQ(r.Ended, 1700000125);
  EXPECT_FALSE(r.Control);
  EXPECT_TRUE(r.Clipboard);
  EXPECT_TRUE(r.Files);
  EXPECT_TRUE(r.Relayed);
  EXPECT_EQ(r.Reason, "сессию завершила вторая сторона");
}

// Only the first send starts and it hangs; finish waits the 50 ms grace, then gives up that one
// and the two queued behind it, returning 3.
TEST(SessionReports, ClosingOfflineDropsThePendingAfterTheGraceInsteadOfWaitingEach) {
  Service service;
  service.answers = false;
  // Without the grace, three reports would keep the closing application for three hours.
  SessionReports reports(service.send(), {.perReport = 1h, .grace = 50ms});
  for (int i = 0; i < 3; ++i) reports.report(account(), {.Peer = "p" + std::to_string(i)});
  // Makes sure the first send has begun before closing, so the hung report is in flight rather
  // than queued.
  service.waitForAttempts(1);
  EXPECT_EQ(reports.finish(), 3u);
  EXPECT_EQ(service.attempts, 1);  // the two behind it were dropped unsent
  EXPECT_TRUE(service.sent.empty());
}

// With a service that answers, finish returns as soon as the queue is empty, well within the hour
// of grace.
TEST(SessionReports, ClosingOnlineSendsWhatIsPending) {
  Service service;
  SessionReports reports(service.send(), {.perReport = 1h, .grace = 1h});
  for (int i = 0; i < 3; ++i) reports.report(account(), {.Peer = "p" + std::to_string(i)});
  EXPECT_EQ(reports.finish(), 0u);
  ASSERT_EQ(service.sent.size(), 3u);
  EXPECT_EQ(service.sent[2].Peer, "p2");  // in order
}

// Each hung send is stopped after its 20 ms limit and the next one starts, so two attempts occur
// with no closing involved.
TEST(SessionReports, AReportThatHangsIsGivenUpAtItsOwnLimitAndTheNextGoes) {
  Service service;
  service.answers = false;
  SessionReports reports(service.send(), {.perReport = 20ms, .grace = 1h});
  reports.report(account(), {.Peer = "a"});
  reports.report(account(), {.Peer = "b"});
  service.waitForAttempts(2);
  EXPECT_EQ(reports.finish(), 0u);  // failed on their own limit before the closing: not dropped
}

}  // namespace
}  // namespace velmo::ui
