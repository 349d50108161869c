// Connection requests: the local user's consent, the unattended password, busy answers and
// requests that never become sessions.

#include <cstdlib>

#include "device/identity.hpp"
#include "host/host_fixture.hpp"
#include "support/cuttable_link.hpp"

namespace velmo::test {
namespace {

class RequestTest : public HostTest {};

TEST_F(RequestTest, ConsentRespondsOnceAndAcceptanceGrantsViewAlways) {
  startEngine();

  // Refused first, then a second answer that must change nothing.
  auto first = viewer();
  std::thread ask([&] {
    auto r = consents.recvFor(patience);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value->FromName, "аноним");
    r.value->Respond(false, {});
    r.value->Respond(true, {.View = true, .Control = true});
  });
  auto refused = first->request(hostID, "");
  ask.join();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Type, "connect-response");
  EXPECT_FALSE(refused->Accepted);
  EXPECT_EQ(refused->Reason, "");
  EXPECT_FALSE(refused->Perms);
  expectStatus(host::status::Refused);

  // Accepted with control but without view: view is granted all the same.
  auto second = viewer();
  ask = std::thread([&] {
    auto r = consents.recvFor(patience);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value->FromName, "второй");
    r.value->Respond(true, {.View = false, .Control = true, .Files = true});
    r.value->Respond(false, {});
  });
  auto accepted = second->request(hostID, "второй");
  ask.join();
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->Accepted);
  EXPECT_EQ(accepted->Perms, (proto::Permissions{.View = true, .Control = true, .Files = true}));
  expectStatus(host::status::waiting("второй"));
  EXPECT_FALSE(records.tryRecv());
}

TEST_F(RequestTest, ViewerLeavingBeforeTheOfferEndsTheWaitingSessionWithoutAJournalEntry) {
  startEngine();
  std::shared_ptr<host::Session> none;
  {
    auto v = viewer();
    std::thread ask([&] {
      auto r = consents.recvFor(patience);
      ASSERT_TRUE(r);
      r.value->Respond(true, {});
    });
    auto accepted = v->request(hostID, "ушедший");
    ask.join();
    ASSERT_TRUE(accepted && accepted->Accepted);
    expectStatus(host::status::waiting("ушедший"));
  }  // the viewer's signalling connection closes here
  expectStatus(host::status::ended(host::reason::PeerAbandoned));
  EXPECT_TRUE(ends.recvFor(patience));
  EXPECT_FALSE(records.recvFor(200ms)) << "a session that never started was journalled";
  EXPECT_FALSE(starts.tryRecv());
}

TEST_F(RequestTest, AnswerToARequesterThatLeftReachesNobody) {
  startEngine();
  // A asks and leaves while the user still decides.
  auto a = viewer();
  ASSERT_TRUE(a->cl->Send({.Type = "connect-request", .HostID = hostID, .Name = "A"}));
  auto stale = consents.recvFor(patience);
  ASSERT_TRUE(stale);
  a.reset();

  // B asks and is accepted.
  auto b = viewer();
  std::thread ask([&] {
    auto r = consents.recvFor(patience);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value->FromName, "B");
    r.value->Respond(true, {});
  });
  auto accepted = b->request(hostID, "B");
  ask.join();
  ASSERT_TRUE(accepted && accepted->Accepted);

  // A's late answer neither disturbs B's pairing nor ends its session.
  stale.value->Respond(true, {});
  stale.value->Respond(false, {});
  std::shared_ptr<host::Session> session;
  ASSERT_TRUE(b->establish());
  auto started = starts.recvFor(patience);
  ASSERT_TRUE(started);
  EXPECT_EQ((*started.value)->PeerName(), "B");
  EXPECT_FALSE(ends.tryRecv());
}

TEST_F(RequestTest, BusyWhileASessionRunsAndAfterTheHostReconnected) {
  startEngine();
  std::shared_ptr<host::Session> session;
  auto first = establishedViewer({}, session);
  ASSERT_TRUE(session);

  // The server itself turns away a second viewer while the host is paired.
  auto second = viewer();
  auto refused = second->request(hostID, "второй");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Type, "error");
  EXPECT_EQ(refused->Reason, "busy");

  // Drop the host's signalling connection: the server restarts on the same port.
  auto port = server.port();
  ASSERT_TRUE(server.stop());
  expectStatus(host::status::NoServer);
  Rendezvous again({.Addr = "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(again.ok()) << again.error();
  expectStatus(host::status::Ready);

  // The session goes on over its peer connection.
  first->send("control", R"({"t":"ping","n":7})");
  auto pong = first->expectCtl("pong");
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->Nonce, 7);
  EXPECT_FALSE(ends.tryRecv());

  // A request through the new connection is answered busy by the engine, a flood of them too.
  auto id = ids.recvFor(patience);
  ASSERT_TRUE(id);
  for (int i = 0; i < 5; ++i) {
    ScriptedViewer late(again.url());
    ASSERT_TRUE(late.ok());
    auto busy = late.request(*id.value, "поздний");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Type, "connect-response");
    EXPECT_FALSE(busy->Accepted);
    EXPECT_EQ(busy->Reason, "busy");
  }
  EXPECT_FALSE(consents.tryRecv());
  first->send("control", R"({"t":"ping","n":8})");
  EXPECT_TRUE(first->expectCtl("pong"));
  EXPECT_FALSE(ends.tryRecv());
  EXPECT_EQ(session->PeerName(), "viewer");
}

// The unattended password decides without the user when it is right; otherwise the user is
// asked, and without a consent callback the request is refused.
TEST_F(RequestTest, UnattendedPassword) {
  auto policy = access::NewPolicy("верный пароль", true, true);
  ASSERT_TRUE(policy);
  engine.Unattended = *policy;
  struct Case {
    const char* name;
    const char* password;
    bool consentCallback;
    enum { accepted, asked, refused } outcome;
  } cases[] = {
      {"right", "верный пароль", true, Case::accepted},
      {"wrong", "неверный", true, Case::asked},
      {"empty", "", true, Case::asked},
      {"wrong, headless", "неверный", false, Case::refused},
  };
  // The headless host refuses every consent request at once.
  std::atomic<bool> headless = false;
  engine.OnConsent = [&](host::ConsentRequest r) {
    if (headless) {
      r.Respond(false, {});
    } else {
      consents.trySend(std::move(r));
    }
  };
  startEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless = !c.consentCallback;
    auto v = viewer();
    auto challenge = v->request(hostID, c.name);
    ASSERT_TRUE(challenge);
    ASSERT_EQ(challenge->Type, "challenge");
    if (c.outcome == Case::asked) {
      std::thread ask([&] {
        auto r = consents.recvFor(patience);
        ASSERT_TRUE(r);
        EXPECT_EQ(r.value->FromName, c.name);
        r.value->Respond(false, {});
      });
      auto answer = v->answerChallenge(*challenge, c.password);
      ask.join();
      ASSERT_TRUE(answer);
      EXPECT_FALSE(answer->Accepted);
      continue;
    }
    auto answer = v->answerChallenge(*challenge, c.password);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(consents.tryRecv());
    if (c.outcome == Case::refused) {
      EXPECT_FALSE(answer->Accepted);
      EXPECT_EQ(answer->Reason, "");
      continue;
    }
    EXPECT_TRUE(answer->Accepted);
    EXPECT_EQ(answer->Perms, (proto::Permissions{.View = true, .Control = true, .Clipboard = true, .Files = false}));
    // A second response to the same challenge is ignored.
    ASSERT_TRUE(v->cl->Send({.Type = "challenge-resp", .Response = "AAAA"}));
    v.reset();
    expectStatus(host::status::ended(host::reason::PeerAbandoned));
  }
}

TEST_F(RequestTest, RegistersUnderTheIDOfItsDeviceKeyAndAgainAfterTheServerReturns) {
  std::vector<std::uint8_t> seed(device::kSeedSize, 7);
  auto identity = device::Identity::fromSeed(seed);
  ASSERT_TRUE(identity);
  engine.Device = *identity;
  startEngine();
  EXPECT_EQ(hostID, identity->ConnectionID());

  auto port = server.port();
  ASSERT_TRUE(server.stop());
  expectStatus(host::status::NoServer);
  Rendezvous again({.Addr = "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(again.ok()) << again.error();
  auto id = ids.recvFor(patience);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id.value, identity->ConnectionID());
  expectStatus(host::status::Ready);
}

// A requester that never answers the challenge, or a consent request nobody decides, must not
// hold the host: the request is refused after its time and the next viewer reaches the host.
TEST_F(RequestTest, UnansweredRequestsLapseAndReleaseTheHost) {
  auto policy = access::NewPolicy("пароль", false, false);
  ASSERT_TRUE(policy);
  struct Case {
    const char* name;
    bool unattended;
    const char* firstAnswer;
  } cases[] = {
      {"challenge never answered", true, "challenge"},
      {"consent never decided", false, "consent"},
  };
  engine.ChallengeTimeout = 300ms;
  engine.ConsentTimeout = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stopEngine();
    engine.Unattended = c.unattended ? std::optional(*policy) : std::nullopt;
    startEngine();

    // The silent requester hears a challenge (or nothing while the user is asked), then the
    // refusal once the request lapses.
    auto silent = viewer();
    ASSERT_TRUE(silent->cl->Send({.Type = "connect-request", .HostID = hostID, .Name = "молчун"}));
    if (c.unattended) {
      ASSERT_TRUE(silent->expect({"challenge"}));
    } else {
      ASSERT_TRUE(consents.recvFor(patience)) << "no consent request";
    }
    auto lapsed = silent->expect({"connect-response"});
    ASSERT_TRUE(lapsed);
    EXPECT_FALSE(lapsed->Accepted);

    auto next = viewer();
    ASSERT_TRUE(next->cl->Send({.Type = "connect-request", .HostID = hostID, .Name = "следующий"}));
    if (c.unattended) {
      auto answer = next->expect({"challenge", "error"});
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->Type, "challenge") << "the host is still held: " << answer->Reason;
    } else {
      EXPECT_TRUE(consents.recvFor(patience)) << "the host is still held";
    }
  }
}

// A request accepted around the loss of the host's signalling connection makes no session
// that nobody can reach; the host answers the next viewer through its new connection.
TEST_F(RequestTest, LostSignallingEndsWhatIsStillBeingSetUp) {
  enum class When { consentOpen, sessionWaiting };
  struct Case {
    const char* name;
    When when;
  } cases[] = {
      {"consent answered after the loss", When::consentOpen},
      {"accepted session waiting for its offer", When::sessionWaiting},
  };
  ASSERT_TRUE(server.ok());
  CuttableLink link(server.port());
  engine.SignalURL = "ws://127.0.0.1:" + std::to_string(link.port()) + "/ws";
  run = std::jthread([this](std::stop_token stop) { engine.Run(stop); });
  auto id = ids.recvFor(patience);
  ASSERT_TRUE(id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = viewer();
    ASSERT_TRUE(v->cl->Send({.Type = "connect-request", .HostID = *id.value, .Name = "v"}));
    auto request = consents.recvFor(patience);
    ASSERT_TRUE(request);
    if (c.when == When::sessionWaiting) {
      request.value->Respond(true, {});
      expectStatus(host::status::waiting("v"));
    }

    link.cut();  // the viewer stays connected to the server
    if (c.when == When::sessionWaiting) expectStatus(host::status::ended(host::reason::SetupFailed));
    id = ids.recvFor(patience);  // registered again, under a new ID without a device key
    ASSERT_TRUE(id);
    if (c.when == When::consentOpen) request.value->Respond(true, {});

    auto next = viewer();
    std::thread ask([&] {
      auto r = consents.recvFor(patience);
      ASSERT_TRUE(r) << "the host did not ask";
      r.value->Respond(false, {});
    });
    auto answer = next->request(*id.value, "следующий");
    ask.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Type, "connect-response");
    EXPECT_NE(answer->Reason, "busy") << "the host is held by a session nobody can reach";
  }
  EXPECT_FALSE(starts.tryRecv());
}

TEST_F(RequestTest, WithoutAConsentCallbackARequestIsRefused) {
  engine.OnConsent = nullptr;
  startEngine();
  auto v = viewer();
  auto answer = v->request(hostID, "v");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Type, "connect-response");
  EXPECT_FALSE(answer->Accepted);
  EXPECT_EQ(answer->Reason, "");
}

// Without displays and without a capture function the request is answered "no-display".
TEST_F(RequestTest, NoDisplay) {
  engine.Displays.clear();
  unsetenv("DISPLAY");
  struct Case {
    const char* name;
    bool capture;
  } cases[] = {{"no capture function", false}, {"capture function", true}};
  startEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine.Capture = c.capture ? std::function([] { return util::Result<capture::Image>(capture::Image::make(64, 64)); })
                               : nullptr;
    auto v = viewer();
    std::thread ask([&] {
      auto r = consents.recvFor(patience);
      ASSERT_TRUE(r);
      r.value->Respond(true, {});
    });
    auto answer = v->request(hostID, "v");
    ask.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Accepted, c.capture);
    EXPECT_EQ(answer->Reason, c.capture ? "" : "no-display");
  }
}

}  // namespace
}  // namespace velmo::test
