/*
 * Gives host tests an Engine on a loopback Rendezvous server. Each engine callback only queues its
 * argument into a bounded util::Chan, which tests wait on with recvFor. A RecordingInjector turns
 * each input call into a text line. startEngine runs Engine::Run on a jthread and blocks until the
 * ID and the Ready status arrive; establishedViewer then takes a ScriptedViewer through consent
 * and channel setup. The destructor stops and joins the engine, but subclasses whose own members
 * the engine reads must stop it earlier themselves.
 */
#pragma once
// A host engine on the real rendezvous server, with every callback recorded and short
// timings, and a recording injector in place of the system's.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/engine.hpp"
#include "host/session.hpp"
#include "input/injector.hpp"
#include "journal/entry.hpp"
#include "rtc/direct_link.hpp"
#include "support/rendezvous.hpp"
#include "host/scripted_viewer.hpp"
#include "util/chan.hpp"

namespace velmo::test {

using namespace std::chrono_literals;

// Each call becomes one line in calls; for example, MouseMove(10, -3) records "move 10,-3".
class RecordingInjector final : public input::Injector, public input::BoundsAware {
 public:
  void Key(std::string_view name, bool down) override {
    // Only Key and Text sleep for slowness. Mouse, wheel and bounds calls are recorded at once.
    lag();
    note("key " + std::string(name) + (down ? " down" : " up"));
  }
  void MouseButton(int button, bool down) override { note("button " + std::to_string(button) + (down ? " down" : " up")); }
  void MouseMove(std::int64_t x, std::int64_t y) override { note("move " + std::to_string(x) + "," + std::to_string(y)); }
  void ReleaseAll() override { note("release all"); }
  void Text(std::string_view text) override {
    lag();
    note("text " + std::string(text));
  }
  void Wheel(int dx, int dy) override { note("wheel " + std::to_string(dx) + "," + std::to_string(dy)); }
  void SetVirtualBounds(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) override {
    note("bounds " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h));
  }

  util::Chan<std::string> calls{1024};
  // Keys and texts take this long, as on a busy display server.
  std::atomic<std::chrono::milliseconds> slowness{std::chrono::milliseconds(0)};

 private:
  void lag() { std::this_thread::sleep_for(slowness.load()); }
  void note(std::string call) { calls.trySend(std::move(call)); }
};

class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { useLoopbackOnly(); }

  HostTest() {
    engine.Name = "host";
    engine.Injector = injector;
    // The second display starts at x = 1280, right where the first one ends.
    engine.Displays = {{.Index = 0, .Bounds = {0, 0, 1280, 720}}, {.Index = 1, .Bounds = {1280, 0, 3200, 1080}}};
    // Short delays keep the redial, link-report and give-up paths quick in tests.
    engine.RedialDelay = 200ms;
    engine.LinkReportDelay = 100ms;
    engine.GiveUpDelay = 2s;
    engine.OnID = [this](const std::string& id) { ids.trySend(id); };
    engine.OnStatus = [this](const std::string& text) { statuses.trySend(text); };
    engine.OnConsent = [this](host::ConsentRequest r) { consents.trySend(std::move(r)); };
    engine.OnSessionStart = [this](std::shared_ptr<host::Session> s) { starts.trySend(std::move(s)); };
    engine.OnSessionEnd = [this] { ends.trySend(true); };
    engine.OnSessionRecord = [this](const journal::Entry& e) { records.trySend(e); };
    engine.OnLink = [this](bool relayed, bool reconnecting) { links.trySend({relayed, reconnecting}); };
  }

  // Stopping here keeps Run from using the channels and injector while members are being
  // destroyed.
  ~HostTest() override { stopEngine(); }

  // Starts the engine on the test server and waits for its ID.
  void startEngine() {
    ASSERT_TRUE(server.ok()) << server.error();
    engine.SignalURL = server.url();
    // The jthread passes its stop_token to Run, and stopEngine's request_stop ends it.
    run = std::jthread([this](std::stop_token stop) { engine.Run(stop); });
    auto id = ids.recvFor(patience);
    ASSERT_TRUE(id) << "no ID";
    hostID = *id.value;
    // The ID is reported before Ready. Any status texts before Ready are skipped.
    expectStatus(host::status::Ready);
  }

  void stopEngine() {
    if (run.joinable()) {
      run.request_stop();
      run.join();
    }
  }

  // Skips other status texts until `text` comes.
  void expectStatus(const std::string& text) {
    for (;;) {
      // Each wait gets the full patience, so the total wait can exceed it if other statuses keep
      // arriving.
      auto r = statuses.recvFor(patience);
      ASSERT_TRUE(r) << "no status \"" << text << "\"";
      if (*r.value == text) return;
    }
  }

  std::unique_ptr<ScriptedViewer> viewer() {
    auto v = std::make_unique<ScriptedViewer>(server.url());
    EXPECT_TRUE(v->ok());
    return v;
  }

  // A viewer that asks, is accepted by the local user with `perms` and opens the channels.
  std::unique_ptr<ScriptedViewer> establishedViewer(proto::Permissions perms, std::shared_ptr<host::Session>& session) {
    auto v = viewer();
    // The consent is answered on another thread because request blocks until the host replies.
    // perms is captured by reference, which is why the thread is joined before returning.
    std::thread ask([&] {
      auto r = consents.recvFor(patience);
      if (r) r.value->Respond(true, perms);
    });
    auto answer = v->request(hostID, "viewer");
    ask.join();
    EXPECT_TRUE(answer && answer->Accepted);
    EXPECT_TRUE(v->establish());
    auto s = starts.recvFor(patience);
    EXPECT_TRUE(s) << "no session start";
    // When no session start arrives, session is left as it was.
    if (s) session = *s.value;
    return v;
  }

  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  Rendezvous server;
  host::Engine engine;
  std::string hostID;

  util::Chan<std::string> ids{16};
  util::Chan<std::string> statuses{256};
  util::Chan<host::ConsentRequest> consents{16};
  util::Chan<std::shared_ptr<host::Session>> starts{16};
  util::Chan<bool> ends{16};
  util::Chan<journal::Entry> records{16};
  util::Chan<std::pair<bool, bool>> links{64};  // relayed, reconnecting

  std::jthread run;
};

}  // namespace velmo::test
