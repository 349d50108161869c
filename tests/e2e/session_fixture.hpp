#pragma once
// One process, the whole road of a connection: the real rendezvous server on loopback, a
// real host engine with a synthetic screen and a silent injector, and viewer connections
// over real WebRTC.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/identity.hpp"
#include "host/engine.hpp"
#include "host/session.hpp"
#include "input/null_injector.hpp"
#include "rtc/peer.hpp"
#include "support/rendezvous.hpp"
#include "util/chan.hpp"
#include "viewer/conn.hpp"

namespace velmo::test {

using namespace std::chrono_literals;
inline constexpr auto patience = 15s;

// Loopback candidates only; the STUN server named here does not exist.
inline std::vector<proto::ICEServer> loopbackICE() { return {{{"stun:127.0.0.1:9"}, "", ""}}; }

// What the host engine reported.
struct HostEvents {
  util::Chan<std::string> ids{8};
  util::Chan<host::ConsentRequest> consents{8};
  util::Chan<std::shared_ptr<host::Session>> starts{8};
  util::Chan<char> ends{8};
  util::Chan<std::string> statuses{256};
  std::mutex mu;
  std::vector<journal::Entry> records;

  void wire(host::Engine& e) {
    e.OnID = [this](const std::string& id) { ids.trySend(id); };
    e.OnStatus = [this](const std::string& s) { statuses.trySend(s); };
    e.OnConsent = [this](host::ConsentRequest r) { consents.trySend(std::move(r)); };
    e.OnSessionStart = [this](std::shared_ptr<host::Session> s) { starts.trySend(std::move(s)); };
    e.OnSessionEnd = [this] { ends.trySend(1); };
    e.OnSessionRecord = [this](const journal::Entry& entry) {
      std::lock_guard lock(mu);
      records.push_back(entry);
    };
  }
  std::vector<journal::Entry> journal() {
    std::lock_guard lock(mu);
    return records;
  }

  // Waits for a status text; earlier ones are skipped.
  bool sawStatus(const std::string& text) {
    for (;;) {
      auto r = statuses.recvFor(patience);
      if (!r) return false;
      if (*r.value == text) return true;
    }
  }
};

// What a viewer connection reported.
// The queues outlive the record: a connection whose last reference goes while one of its
// handlers runs closes a moment later on that handler's thread, after the test's scope ended.
struct ViewerEvents {
  struct Queues {
    util::Chan<proto::Permissions> perms{8};
    util::Chan<std::string> closed{8};
  };
  const std::shared_ptr<Queues> q = std::make_shared<Queues>();
  util::Chan<proto::Permissions>& perms = q->perms;
  util::Chan<std::string>& closed = q->closed;

  viewer::Events events() {
    return {.OnPerms = [q = q](proto::Permissions p) { q->perms.trySend(p); },
            .OnClosed = [q = q](const std::string& reason) { q->closed.trySend(reason); }};
  }
};

using ConnResult = util::Result<std::shared_ptr<viewer::Conn>>;

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rtc::ConfigureFactory({.LoopbackOnly = true}); }

  void SetUp() override { ASSERT_TRUE(server.ok()) << server.error(); }

  void TearDown() override {
    if (runner.joinable()) {
      runner.request_stop();
      runner.join();
    }
  }

  // Starts the engine, changed first by `configure`, and waits for its ID.
  void startHost(const std::function<void(host::Engine&)>& configure = {}) {
    engine = std::make_unique<host::Engine>();
    engine->SignalURL = server.url();
    engine->Name = "host-pc";
    engine->Injector = std::make_shared<input::NullInjector>();
    engine->Displays = {{.Index = 0, .Bounds = {0, 0, 64, 48}}};
    engine->Capture = [] {
      auto img = capture::Image::make(64, 48);
      std::fill(img.data(), img.data() + img.pitch() * img.height(), 0x80);
      return util::Result<capture::Image>(std::move(img));
    };
    engine->RedialDelay = 200ms;
    engine->LinkReportDelay = 100ms;
    // A keyed host, as every installed one is: its answers carry the proof the viewer checks.
    auto key = device::Identity::fromSeed(std::vector<std::uint8_t>(device::kSeedSize, 3));
    ASSERT_TRUE(key);
    engine->Device = *key;
    hostEv.wire(*engine);
    if (configure) configure(*engine);
    runner = std::jthread([this](std::stop_token stop) { engine->Run(stop); });
    auto id = hostEv.ids.recvFor(patience);
    ASSERT_TRUE(id) << "the host did not register";
    hostID = *id.value;
  }

  // Connect on a task of its own, as the remote window runs it.
  std::future<ConnResult> connect(ViewerEvents& ev, std::string password = "", std::string id = "") {
    if (id.empty()) id = hostID;
    return std::async(std::launch::async, [this, &ev, password, id] {
      return viewer::Connect({}, server.url(), id, "viewer-pc", password, ev.events(),
                             {.ICEServers = loopbackICE()});
    });
  }

  static ConnResult wait(std::future<ConnResult>& f) {
    if (f.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "Connect did not return";
      std::abort();  // the future's destructor would block forever
    }
    return f.get();
  }

  // The engine's next consent request, answered with `accepted` and `perms`.
  void answerConsent(bool accepted, proto::Permissions perms = {.View = true}) {
    auto req = hostEv.consents.recvFor(patience);
    ASSERT_TRUE(req) << "no consent asked";
    EXPECT_EQ(req.value->FromName, "viewer-pc");
    req.value->Respond(accepted, perms);
  }

  // A viewer connected with the user's consent and the host's session started.
  std::pair<std::shared_ptr<viewer::Conn>, std::shared_ptr<host::Session>> session(ViewerEvents& ev,
                                                                                     proto::Permissions perms) {
    auto f = connect(ev);
    answerConsent(true, perms);
    auto conn = wait(f);
    if (!conn) {
      ADD_FAILURE() << conn.error().message;
      return {};
    }
    auto started = hostEv.starts.recvFor(patience);
    if (!started) ADD_FAILURE() << "OnSessionStart was not called";
    return {*conn, started ? *started.value : nullptr};
  }

  Rendezvous server;
  HostEvents hostEv;
  std::unique_ptr<host::Engine> engine;
  std::jthread runner;
  std::string hostID;
};

}  // namespace velmo::test
