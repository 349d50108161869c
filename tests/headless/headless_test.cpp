// The headless host: the unattended password decides, nobody is ever asked, the journal
// records what happened, and a stop ends it promptly even during a session.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "config/temp_home.hpp"
#include "e2e/session_fixture.hpp"
#include "headless/headless.hpp"
#include "journal/store.hpp"
#include "util/log.hpp"

namespace velmo::test {
namespace {

// Runs runHostHeadless on a thread against a test Rendezvous server. Capture and input are
// replaced through Adjust, and the log goes to a file in the temp home so tests can search its
// text.
class Headless : public TempHome {
 protected:
  // The loopback-only factory is set once for the suite, before any host or viewer is made.
  static void SetUpTestSuite() { rtc::ConfigureFactory({.LoopbackOnly = true}); }

  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(server.ok()) << server.error();
    std::filesystem::create_directories(configDir());
    // Logging is sent to a file here. TearDown stops the host before restoring stderr, so the
    // host's last lines still land in the file.
    ASSERT_TRUE(util::logToFile(logFile()));
  }

  void TearDown() override {
    // The host thread must be finished before the log redirect and the home folder are undone.
    stopHost();
    util::logToStderr();
    TempHome::TearDown();
  }

  std::filesystem::path logFile() const { return root() / "test.log"; }

  std::string logText() const {
    std::ifstream in(logFile());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs the headless host for `config` and waits until it has registered.
  void startHost(config::Config config) {
    // The copied config is aimed at the test server. It is captured by value, so the thread keeps
    // its own copy.
    config.SignalURL = server.url();
    host = std::jthread([this, config] {
      headless::runHostHeadless(config, stop,
                                {.Adjust = [this](host::Engine& e) {
                                  e.Injector = std::make_shared<input::NullInjector>();
                                  e.Displays = {{.Index = 0, .Bounds = {0, 0, 64, 48}}};
                                  // Every frame is a uniform 64 × 48 image. The fill covers pitch
                                  // × height bytes, so any row padding is filled too.
                                  e.Capture = [] {
                                    auto img = capture::Image::make(64, 48);
                                    std::fill(img.data(), img.data() + img.pitch() * img.height(), 0x40);
                                    return util::Result<capture::Image>(std::move(img));
                                  };
                                  // The original OnID is kept and called first, so the ID line the
                                  // log test looks for is still written.
                                  auto logID = e.OnID;
                                  e.OnID = [this, logID](const std::string& id) {
                                    logID(id);
                                    ids.trySend(id);
                                  };
                                  e.OnSessionStart = [this](std::shared_ptr<host::Session>) { starts.trySend(1); };
                                }});
      // Closed when runHostHeadless returns. stopHost treats this closed status as proof that the
      // thread has finished.
      returned.close();
    });
    // A failed ASSERT here returns only from startHost, not from the test, and hostID stays empty.
    auto id = ids.recvFor(patience);
    ASSERT_TRUE(id) << "the host did not register";
    hostID = *id.value;
  }

  // Closes the stop queue; false when the host did not return within `limit`.
  bool stopHost(std::chrono::steady_clock::duration limit = patience) {
    // Without a started host there is nothing to stop, which counts as success.
    if (!host.joinable()) return true;
    stop.close();
    // Nothing is ever sent on returned, so closed means the host returned. On timeout the thread
    // is left unjoined and false is returned.
    bool ended = returned.recvFor(limit).status == util::RecvStatus::closed;
    if (ended) host.join();
    return ended;
  }

  ConnResult connect(ViewerEvents& ev, const std::string& password) {
    return viewer::Connect({}, server.url(), hostID, "viewer-pc", password, ev.events(),
                           {.ICEServers = loopbackICE()});
  }

  Rendezvous server;
  servicecmd::StopQueue stop{1};
  util::Chan<char> returned{1};
  util::Chan<std::string> ids{8};
  util::Chan<char> starts{8};
  std::jthread host;
  std::string hostID;
};

// EXPECT rather than ASSERT, so a rejected password is reported while the config is still
// returned.
config::Config withPassword(const std::string& password) {
  config::Config c;
  c.Name = "server-room";
  EXPECT_TRUE(c.SetUnattended(password, /*control=*/true, /*clipboard=*/false));
  return c;
}

TEST_F(Headless, ThePasswordDecides) {
  startHost(withPassword("correct horse"));

  ViewerEvents refusedEv;
  auto refused = connect(refusedEv, "wrong");
  // The wrong password is tried first, and the host must keep serving so the correct one still
  // succeeds afterwards.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), viewer::ErrRejected);

  ViewerEvents ev;
  auto conn = connect(ev, "correct horse");
  ASSERT_TRUE(conn) << conn.error().message;
  auto perms = ev.perms.recvFor(patience);
  ASSERT_TRUE(perms);
  EXPECT_TRUE(perms.value->View);
  EXPECT_TRUE(perms.value->Control);
  EXPECT_FALSE(perms.value->Clipboard);
  ASSERT_TRUE(starts.recvFor(patience));

  (*conn)->Close();
  // The finished session lands in the journal of the configuration folder.
  std::vector<journal::Entry> entries;
  // The journal entry is not there at Close. The loop polls every 50 ms until an entry appears or
  // patience runs out.
  for (auto deadline = std::chrono::steady_clock::now() + patience;
       entries.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    // The store is reopened on each pass so every attempt reads the file afresh.
    journal::Store store(configDir() / journal::kFileName);
    if (auto listed = store.List(0)) entries = *listed;
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Peer, "viewer-pc");

  const std::string log = logText();
  EXPECT_NE(log.find("[service] ID этого компьютера: " + hostID), std::string::npos) << log;
  EXPECT_NE(log.find("[service] готов к подключениям"), std::string::npos) << log;
  // With a password set, no warning line may appear.
  EXPECT_EQ(log.find("ВНИМАНИЕ"), std::string::npos) << log;
}

TEST_F(Headless, WithoutAPolicyItWarnsOnceAndRefusesEveryone) {
  config::Config c;
  c.Name = "kiosk";
  startHost(c);

  // Both the empty password and a guess must be rejected.
  for (const char* password : {"", "guess"}) {
    ViewerEvents ev;
    auto conn = connect(ev, password);
    ASSERT_FALSE(conn) << "accepted with password \"" << password << "\"";
    EXPECT_EQ(conn.error(), viewer::ErrRejected);
  }

  const std::string log = logText();
  const std::string warning =
      "[service] ВНИМАНИЕ: unattended-доступ не настроен — служба будет отклонять все подключения (GUI для "
      "подтверждения нет). Задайте пароль в приложении (вкладка «Настройки») и перезапустите службу.";
  const auto first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching again from just past the first match finds any second copy.
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "warned more than once";
}

TEST_F(Headless, StopEndsTheSessionPromptly) {
  startHost(withPassword("pw-1234"));
  ViewerEvents ev;
  auto conn = connect(ev, "pw-1234");
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE(starts.recvFor(patience));

  // A 5 s limit, shorter than patience, is what "promptly" means here.
  ASSERT_TRUE(stopHost(5s)) << "the host did not return after its stop queue closed";
  // The viewer hears the goodbye rather than waiting for the link to time out.
  auto closed = ev.closed.recvFor(patience);
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed.value, viewer::reason::HostEnded);
}

}  // namespace
}  // namespace velmo::test
