// Connect against a scripted host over the real rendezvous server and real WebRTC on
// loopback: every answer the host can give, the failures of the wait, and the single end.

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "access/policy.hpp"
#include "device/identity.hpp"
#include "device/proof.hpp"
#include "proto/channel_msg.hpp"
#include "support/rendezvous.hpp"
#include "util/base64.hpp"
#include "viewer/conn.hpp"
#include "viewer/scripted_host.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using viewer::Conn;
using ConnResult = util::Result<std::shared_ptr<Conn>>;

// What the viewer reported through its callbacks.
struct Recorded {
  // mu guards both vectors, because the callbacks run on Connect's or WebRTC's threads while the
  // test thread reads them through closedReasons.
  std::mutex mu;
  std::vector<std::string> closed;
  std::vector<proto::Permissions> perms;
  // The vectors keep every report for exact counts and contents, and the channels let a test block
  // until the next report with recvFor.
  util::Chan<std::string> closedCh{8};
  util::Chan<proto::Permissions> permsCh{8};

  // The lambdas capture this, so the Recorded must outlive every connection that was given these
  // events. Tests keep it as a fixture member, or as a loop local declared before the host and the
  // connection.
  viewer::Events events() {
    return {.OnPerms = [this](proto::Permissions p) {
              std::lock_guard lock(mu);
              perms.push_back(p);
              permsCh.trySend(p);
            },
            .OnClosed = [this](const std::string& reason) {
              std::lock_guard lock(mu);
              closed.push_back(reason);
              closedCh.trySend(reason);
            }};
  }
  // The vector is copied under the lock, so the caller can compare the copy without holding mu
  // while callbacks keep arriving.
  std::vector<std::string> closedReasons() {
    std::lock_guard lock(mu);
    return closed;
  }
};

class ConnectTest : public ::testing::Test {
 protected:
  // This runs once per suite, before any test, and limits the WebRTC factory to loopback.
  static void SetUpTestSuite() { rtc::ConfigureFactory({.LoopbackOnly = true}); }

  // Every test needs the rendezvous server. If it did not start, the test stops here and shows its
  // error.
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.error(); }

  // Connect runs on its own thread, as the remote window runs it; the test plays the host.
  std::future<ConnResult> connect(const std::string& id, std::string password = "") {
    // id and password are captured by value because the thread may outlive the caller's arguments.
    // this is captured too, and wait() keeps the fixture alive until the thread has returned. The
    // fixture's cancel token lets a test stop Connect from outside.
    return std::async(std::launch::async, [this, id, password] {
      return viewer::Connect(cancel.get_token(), server.url(), id, "viewer-pc", password, rec.events(), settings);
    });
  }

  static ConnResult wait(std::future<ConnResult>& f) {
    // The 30 s bound turns a hung Connect into a failure.
    if (f.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "Connect did not return";
      std::abort();  // the future's destructor would block forever
    }
    return f.get();
  }

  // A full set-up: the host accepts with `perms` and answers the offer.
  std::shared_ptr<Conn> connected(test::ScriptedHost& host, std::optional<proto::Permissions> perms) {
    // The order is required. Connect must have sent connect-request before the host can accept,
    // and the host must accept before it answers the offer.
    auto f = connect(host.id);
    host.expect("connect-request");
    host.accept(perms);
    host.answerOffer();
    auto r = wait(f);
    if (!r) ADD_FAILURE() << r.error().message;
    // On failure the error is recorded first and then null is returned, so callers check the
    // pointer with ASSERT_TRUE.
    return r ? *r : nullptr;
  }

  test::Rendezvous server;
  std::stop_source cancel;
  Recorded rec;
  // Loopback-only ICE servers keep the candidate pairs direct, which the stats test relies on.
  viewer::Settings settings{.ICEServers = test::loopbackOnlyICE()};
};

TEST_F(ConnectTest, UnreachableServerIsReportedWithTheDialError) {
  // Nothing listens on port 1 of loopback, so the dial fails. An empty token, empty events and
  // empty settings are enough because Connect never gets past the dial.
  auto r = viewer::Connect({}, "ws://127.0.0.1:1/ws", "123456789", "v", "", {}, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("сервер недоступен: ")) << r.error().message;
  // The message must carry the dial error after the fixed prefix, not the prefix alone.
  EXPECT_GT(r.error().message.size(), std::string("сервер недоступен: ").size());
}

TEST_F(ConnectTest, UnknownIDAndBusyHostComeFromTheServer) {
  // No host registered this ID, so the server itself answers with not-found.
  auto f = connect("999999999");
  auto r = wait(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), viewer::ErrNotFound);

  // A host paired with one viewer is busy for the next.
  test::ScriptedHost host(server.url());
  // The first viewer pairs with the host. The second comes while the first still waits for
  // consent, and the server refuses it as busy.
  auto first = connect(host.id);
  host.expect("connect-request");
  auto second = connect(host.id);
  r = wait(second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), viewer::ErrBusy);
  // A connect-response with no Reason is a rejection. It ends the first wait, so that future does
  // not linger.
  host.send({.Type = "connect-response"});
  EXPECT_FALSE(wait(first));
  // Neither attempt reached a connection, so OnClosed must not have fired.
  EXPECT_TRUE(rec.closedReasons().empty()) << "no connection existed to close";
}

TEST_F(ConnectTest, RefusalsAndServerErrorsMapToFixedErrors) {
  struct Case {
    proto::SignalMsg answer;
    std::string want;
  };
  // Only the Reason "busy" maps to ErrBusy. An empty reason, or any other one such as
  // "no-display", maps to ErrRejected.
  const Case cases[] = {
      {{.Type = "connect-response", .Reason = "busy"}, viewer::ErrBusy.message},
      {{.Type = "connect-response"}, viewer::ErrRejected.message},
      {{.Type = "connect-response", .Reason = "no-display"}, viewer::ErrRejected.message},
  };
  for (const auto& c : cases) {
    test::ScriptedHost host(server.url());
    auto f = connect(host.id);
    auto request = host.expect("connect-request");
    EXPECT_EQ(request.HostID, host.id);
    EXPECT_EQ(request.Name, "viewer-pc");
    // Messages of types the wait does not know are skipped.
    host.send({.Type = "answer", .SDP = "x"});
    host.send({.Type = "no-such-type"});
    host.send(c.answer);
    auto r = wait(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want) << c.answer.Reason;
  }
}

TEST_F(ConnectTest, HostLeavingOrTheServerGoingAwayEndsTheWait) {
  {
    test::ScriptedHost host(server.url());
    auto f = connect(host.id);
    host.expect("connect-request");
    host.cl->Close();
    // The wait must end at once with the host-gone message, not run on to the consent timer.
    auto r = wait(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "хост отключился");
  }
  test::ScriptedHost host(server.url());
  auto f = connect(host.id);
  host.expect("connect-request");
  // Stopping the server while Connect waits must end the wait with the lost-link message.
  ASSERT_TRUE(server.stop());
  auto r = wait(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "связь с сервером потеряна");
}

TEST_F(ConnectTest, ConsentTimerIsNotRestartedByAChallenge) {
  // With a 1000 ms consent timeout and a challenge at 600 ms, a timer restarted by the challenge
  // would end no earlier than 1600 ms.
  settings.ConsentTimeout = 1000ms;
  test::ScriptedHost host(server.url());
  auto f = connect(host.id);
  host.expect("connect-request");
  auto requested = std::chrono::steady_clock::now();  // the timer was running already
  std::this_thread::sleep_for(600ms);
  // Any well-formed salt and nonce will do. Without a password the viewer must still reply, with
  // an empty response.
  host.send({.Type = "challenge", .Salt = "AAAAAAAAAAAAAAAAAAAAAA==", .Nonce = "AAAAAAAAAAAAAAAAAAAAAA=="});
  auto resp = host.expect("challenge-resp");
  EXPECT_TRUE(resp.Response.empty()) << "no password, no response";
  auto r = wait(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "истекло время ожидания ответа хоста");
  // A restarted timer would have run to 1600 ms at least.
  EXPECT_LT(std::chrono::steady_clock::now() - requested, 1600ms);
}

TEST_F(ConnectTest, ChallengeIsAnsweredWithTheKeyOfThePassword) {
  // The host side's policy is built from the same password. Its Salt goes into the challenge, and
  // its Verify checks the viewer's response.
  auto policy = access::NewPolicy("correct horse", true, false);
  ASSERT_TRUE(policy);
  test::ScriptedHost host(server.url());
  auto f = connect(host.id, "correct horse");
  host.expect("connect-request");
  for (int round = 0; round < 2; ++round) {  // a later challenge is answered the same way
    auto nonce = access::Nonce();
    host.send({.Type = "challenge", .Salt = util::base64Encode(policy->Salt), .Nonce = util::base64Encode(nonce)});
    auto resp = host.expect("challenge-resp");
    auto response = util::base64Decode(resp.Response);
    ASSERT_TRUE(response) << resp.Response;
    EXPECT_TRUE(policy->Verify(nonce, *response)) << "round " << round;
  }
  // A policy built from another password must reject the response. This shows the response depends
  // on the password, not on the salt and nonce alone.
  auto wrong = access::NewPolicy("another", true, false);
  auto nonce = access::Nonce();
  host.send({.Type = "challenge", .Salt = util::base64Encode(policy->Salt), .Nonce = util::base64Encode(nonce)});
  auto resp = host.expect("challenge-resp");
  EXPECT_FALSE(wrong->Verify(nonce, *util::base64Decode(resp.Response)));
  // Answered challenges do not count as consent, so a connect-response without a reason still
  // rejects.
  host.send({.Type = "connect-response"});
  EXPECT_EQ(wait(f).error(), viewer::ErrRejected);
}

TEST_F(ConnectTest, CancellingDuringConsentReturnsWithoutAConnection) {
  test::ScriptedHost host(server.url());
  auto f = connect(host.id);
  host.expect("connect-request");
  // The stop is requested while Connect waits for the host's consent.
  cancel.request_stop();
  auto r = wait(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), viewer::ErrCancelled);
  // 100 ms gives a late OnClosed time to arrive before the check that none was reported.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rec.closedReasons().empty());
}

TEST_F(ConnectTest, PeerToPeerPhaseEndsByCancellationOrTimer) {
  struct Case {
    bool cancel;
    std::string reason, error;
  };
  // Cancellation gives the same text as close reason and as error. The timer case gives a timeout
  // reason plus a fixed error that names 30 s, even though 500 ms is set here.
  const Case cases[] = {{true, "отменено", "отменено"},
                        {false, "таймаут установки P2P", "не удалось установить P2P-соединение за 30 с"}};
  for (const auto& c : cases) {
    Recorded local;
    std::stop_source stop;
    test::ScriptedHost host(server.url());
    // The settings are copied, so the per-case timeout does not leak into the fixture or into the
    // next case.
    auto s = settings;
    s.P2PTimeout = 500ms;
    // With 60 s the timer cannot fire within the test, so only request_stop can end the phase.
    if (c.cancel) s.P2PTimeout = 60s;
    // stop, s, host and local are captured by reference. wait() below returns before they leave
    // scope.
    auto f = std::async(std::launch::async, [&] {
      return viewer::Connect(stop.get_token(), server.url(), host.id, "v", "", local.events(), s);
    });
    host.expect("connect-request");
    host.accept(proto::Permissions{.View = true});
    // The offer is never answered, so the peer-to-peer phase can only end by cancellation or by
    // the timer.
    host.expect("offer");  // and never answered
    if (c.cancel) stop.request_stop();
    auto r = wait(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(local.closedReasons(), std::vector<std::string>{c.reason}) << "reported before Connect returned";
  }
}

TEST_F(ConnectTest, AcceptedWithoutPermsIsViewOnly) {
  test::ScriptedHost host(server.url());
  // nullopt means the host accepts without sending any permissions.
  auto conn = connected(host, std::nullopt);
  ASSERT_TRUE(conn);
  host.waitChannelsOpen();
  const proto::Permissions viewOnly{.View = true};
  // Perms() and the first OnPerms report must both fall back to view-only.
  EXPECT_EQ(conn->Perms(), viewOnly);
  auto p = rec.permsCh.recvFor(5s);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p.value, viewOnly);
  // The five channels, all created by the viewer.
  for (auto label : proto::ChannelLabels) EXPECT_TRUE(host.channel(std::string(label))) << label;
}

TEST_F(ConnectTest, PermsMessagesReplaceThePermissions) {
  test::ScriptedHost host(server.url());
  auto conn = connected(host, proto::Permissions{.View = true, .Control = true});
  ASSERT_TRUE(conn);
  host.waitChannelsOpen();
  ASSERT_TRUE(rec.permsCh.recvFor(5s));
  auto control = host.channel("control");
  // Unparsable text, and a perms message without a "perms" field, must neither end the connection
  // nor fire OnPerms.
  ASSERT_TRUE(control->Send(std::string_view("garbage")));
  ASSERT_TRUE(control->Send(std::string_view(R"({"t":"perms"})")));  // no "perms": ignored
  proto::CtlMsg m{.Type = "perms", .Perms = proto::Permissions{.View = true, .Files = true}};
  ASSERT_TRUE(control->Send(proto::marshal(m)));
  // Had either earlier message fired OnPerms, p would hold that report, and the comparison with
  // m's permissions would fail.
  auto p = rec.permsCh.recvFor(5s);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p.value, *m.Perms);
  EXPECT_EQ(conn->Perms(), *m.Perms);
}

TEST_F(ConnectTest, StatsComeAfterTheDelayAndWithEveryPong) {
  // A short delay and a short period make the first stats report and the first ping come quickly.
  settings.StatsDelay = 100ms;
  settings.PingPeriod = 100ms;
  util::Chan<std::pair<bool, std::int64_t>> stats{16};
  test::ScriptedHost host(server.url());
  auto f = std::async(std::launch::async, [&] {
    // Only OnStats is set; this test does not watch the other events.
    viewer::Events ev{.OnStats = [&](bool relayed, std::int64_t rtt) { stats.trySend({relayed, rtt}); }};
    return viewer::Connect({}, server.url(), host.id, "v", "", ev, settings);
  });
  host.expect("connect-request");
  host.accept(proto::Permissions{.View = true});
  host.answerOffer();
  auto conn = wait(f);
  ASSERT_TRUE(conn) << conn.error().message;

  // No pong has been sent yet: this is a look at the candidate pair (on "connected" or after
  // the delay).
  auto early = stats.recvFor(5s);
  ASSERT_TRUE(early);
  EXPECT_EQ(*early.value, std::make_pair(false, std::int64_t{0})) << "a direct pair on loopback, no round trip yet";

  // The first word on "control" announces what this viewer handles beyond the base protocol.
  auto caps = host.receive("control");
  ASSERT_TRUE(caps);
  EXPECT_EQ(*caps, R"({"t":"caps","cs":["ack","size","zpal"]})");
  auto ping = host.receive("control");
  ASSERT_TRUE(ping);
  auto m = proto::unmarshalCtl(*ping);
  // The ping carries a positive nonce. A pong echoes it so the viewer can time the round trip.
  ASSERT_TRUE(m && m->Type == "ping" && m->Nonce > 0) << *ping;
  // Pongs that carry no usable nonce are ignored; a pong 50 ms old gives a round trip of 50 ms at least.
  auto control = host.channel("control");
  ASSERT_TRUE(control->Send(proto::marshal(proto::CtlMsg{.Type = "pong"})));
  // The nonce counts nanoseconds, so subtracting 50,000,000 makes the pong look 50 ms old. The
  // round trip is then reported in milliseconds, 50 or more.
  ASSERT_TRUE(control->Send(proto::marshal(proto::CtlMsg{.Type = "pong", .Nonce = m->Nonce - 50'000'000})));
  auto late = stats.recvFor(5s);
  while (late && late.value->second == 0) late = stats.recvFor(5s);  // more looks at the pair
  ASSERT_TRUE(late) << "no round trip reported";
  EXPECT_FALSE(late.value->first);
  EXPECT_GE(late.value->second, 50);
  // A value in nanoseconds would be at least 50,000,000, far above this bound.
  EXPECT_LT(late.value->second, 60'000) << "the round trip is in milliseconds";
}

TEST_F(ConnectTest, HostCandidatesWaitAcrossAnAnswerThatFailed) {
  test::ScriptedHost host(server.url());
  auto f = connect(host.id);
  host.expect("connect-request");
  host.accept(proto::Permissions{.View = true});
  // The flag makes the scripted host send its candidates ahead of an answer that fails. Connect
  // must still succeed on the answer that follows.
  host.answerOffer(/*candidatesBeforeBadAnswer=*/true);
  auto r = wait(f);
  ASSERT_TRUE(r) << r.error().message;
}

// A host with a device key signs the fingerprints of the offer and its answer; the viewer
// goes on only with the signature of the dialled ID's key over the certificates it uses.
TEST_F(ConnectTest, AnswerMustBeSignedByTheKeyOfTheDialledID) {
  // The seed is filled with one byte, so each fill gives a distinct key that is the same on every
  // run. Fill 99 is kept for the stranger's key.
  auto identity = [](std::uint8_t fill) {
    auto made = device::Identity::fromSeed(std::vector<std::uint8_t>(device::kSeedSize, fill));
    EXPECT_TRUE(made);
    return *made;
  };
  using Sign = std::function<void(const device::Identity& host, proto::SignalMsg& answer, const std::string& offer)>;
  struct Case {
    const char* name;
    Sign sign;
    bool connects;
  } cases[] = {
      {"signed by the host's key",
       [](const device::Identity& host, proto::SignalMsg& a, const std::string& offer) {
         a.DeviceKey = host.Key();
         a.KeyProof = device::answerProof(host, offer, a.SDP);
       },
       true},
      {"signed by another key, which names itself",
       [&](const device::Identity&, proto::SignalMsg& a, const std::string& offer) {
         auto other = identity(99);
         a.DeviceKey = other.Key();
         a.KeyProof = device::answerProof(other, offer, a.SDP);
       },
       false},
      {"the host's key without a signature",
       [](const device::Identity& host, proto::SignalMsg& a, const std::string&) { a.DeviceKey = host.Key(); },
       false},
      {"signed over another certificate",
       [](const device::Identity& host, proto::SignalMsg& a, const std::string& offer) {
         a.DeviceKey = host.Key();
         a.KeyProof = device::answerProof(host, offer, "a=fingerprint:sha-256 00:11:22\r\n");
       },
       false},
  };
  std::uint8_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases use seeds 1 to 4, never 99, so the host's key always differs from the stranger's
    // key.
    auto key = identity(seed++);
    test::ScriptedHost host(server.url(), key);
    // The host's connection ID comes from its key, and the viewer checks the answer's key against
    // the ID it dialled.
    ASSERT_EQ(host.id, key.ConnectionID());
    // key and c are captured by reference. Both live through this iteration, which ends only after
    // wait() returns.
    host.signAnswer = [&](proto::SignalMsg& a, const std::string& offer) { c.sign(key, a, offer); };
    auto f = connect(host.id);
    host.expect("connect-request");
    host.accept(proto::Permissions{.View = true});
    host.answerOffer();
    const auto asked = std::chrono::steady_clock::now();
    auto r = wait(f);
    if (c.connects) {
      ASSERT_TRUE(r) << r.error().message;
      host.waitChannelsOpen();
      (*r)->Close();
      ASSERT_TRUE(rec.closedCh.recvFor(5s));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, viewer::reason::HostNotProven);
    // Refused on the answer, not after the peer-to-peer phase's 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, settings.P2PTimeout);
    // The refusal is also reported through OnClosed, with the same reason.
    auto closed = rec.closedCh.recvFor(5s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed.value, viewer::reason::HostNotProven);
  }
}

TEST_F(ConnectTest, CloseSaysByeAndReportsOnce) {
  test::ScriptedHost host(server.url());
  auto conn = connected(host, proto::Permissions{.View = true});
  ASSERT_TRUE(conn);
  host.waitChannelsOpen();
  auto closers = std::vector<std::jthread>();
  // Four threads close the connection at once. Only one bye and one close report may result.
  for (int i = 0; i < 4; ++i) closers.emplace_back([&] { conn->Close(); });
  // Clearing the vector joins the jthreads, so every Close call has returned.
  closers.clear();
  ASSERT_TRUE(host.receive("control")) << "the announcement made when the channel opened";
  auto bye = host.receive("control");
  ASSERT_TRUE(bye);
  EXPECT_EQ(proto::unmarshalCtl(*bye)->Type, "bye");
  // Dropping the last handle must not fire OnClosed a second time.
  conn.reset();
  std::this_thread::sleep_for(200ms);  // a late "closed" state of the peer must not report again
  EXPECT_EQ(rec.closedReasons(), std::vector<std::string>{"закрыто пользователем"});
}

TEST_F(ConnectTest, HostByeClosesWithItsReasonAndRacesCloseSafely) {
  // The bye is tested alone, and racing a local Close.
  for (bool alsoClose : {false, true}) {
    Recorded local;
    test::ScriptedHost host(server.url());
    auto f = std::async(std::launch::async, [&] {
      return viewer::Connect({}, server.url(), host.id, "v", "", local.events(), settings);
    });
    host.expect("connect-request");
    host.accept(proto::Permissions{.View = true});
    host.answerOffer();
    auto conn = wait(f);
    ASSERT_TRUE(conn) << conn.error().message;
    host.waitChannelsOpen();
    ASSERT_TRUE(host.channel("control")->Send(proto::marshal(proto::CtlMsg{.Type = "bye"})));
    // Close races the host's bye. Exactly one reason must be reported, and it may be either one.
    if (alsoClose) (*conn)->Close();
    ASSERT_TRUE(local.closedCh.recvFor(5s));
    // 200 ms gives a second report, if any, time to arrive before the count is checked.
    std::this_thread::sleep_for(200ms);
    auto reasons = local.closedReasons();
    ASSERT_EQ(reasons.size(), 1u);
    if (alsoClose) {
      EXPECT_TRUE(reasons[0] == "хост завершил сессию" || reasons[0] == "закрыто пользователем") << reasons[0];
    } else {
      EXPECT_EQ(reasons[0], "хост завершил сессию");
    }
  }
}

}  // namespace
}  // namespace velmo
