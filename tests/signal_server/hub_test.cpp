// Registry and pairing rules, driven without sockets.
#include "signal/hub.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "device/identity.hpp"
#include "device/proof.hpp"
#include "signal/server.hpp"
#include "util/unix_time.hpp"

using namespace velmo;
using proto::SignalMsg;

namespace {

// Stands in for a connection. Every text the hub sends is parsed back into a SignalMsg and kept in
// order. closeConn only sets a flag, so tests can check both what was sent and whether the hub
// asked for a close.
struct FakeClient : signal::client {
  std::vector<SignalMsg> got;
  bool closed = false;
  void sendText(std::string text) override { got.push_back(*proto::unmarshalSignal(text)); }
  void closeConn() override { closed = true; }
  // Returns a default SignalMsg when nothing has arrived, so field checks on it fail rather than
  // reading past an empty vector.
  SignalMsg last() const { return got.empty() ? SignalMsg{} : got.back(); }
};

// Records each SetOnline call in order as (id, true) for online and (id, false) for offline.
// DropFreesTheIDAndReportsPresence compares this list.
struct RecordingPresence : signal::PresenceSink {
  std::vector<std::pair<std::string, bool>> events;
  void SetOnline(const std::string& id, bool online) override { events.emplace_back(id, online); }
};

// A device key, its ID, and registrations signed with it.
struct Device {
  device::Identity identity;
  std::string key, id;

  // with() copies the message, applies one change to the copy and returns it. A case can thus
  // spoil a single field of a validly signed registration while the original stays intact.
  struct Registration : SignalMsg {
    template <class F>
    Registration with(F change) const {
      Registration copy = *this;
      change(copy);
      return copy;
    }
  };
  // The proof is signed over the registration time `at`. The cases below alter fields after
  // signing to produce registrations whose proof no longer matches.
  Registration registration(std::int64_t at) const {
    Registration m;
    m.Type = "register";
    m.Name = "Lab";
    m.DeviceKey = key;
    m.DesiredID = id;
    m.KeyTime = at;
    m.KeyProof = device::registrationProof(identity, at);
    return m;
  }
};

// A seed made of kSeedSize copies of one byte gives a fixed key per seedByte. makeDevice(1) and
// makeDevice(2) therefore differ, and the same seed always yields the same ID.
Device makeDevice(std::uint8_t seedByte) {
  auto identity = device::Identity::fromSeed(std::vector<std::uint8_t>(device::kSeedSize, seedByte));
  EXPECT_TRUE(identity);
  return {*identity, identity->Key(), identity->ConnectionID()};
}

struct HubTest : ::testing::Test {
  std::shared_ptr<RecordingPresence> presence = std::make_shared<RecordingPresence>();
  // The hub gets a function returning one STUN server, plus the shared presence sink. That server
  // is expected later in accepted responses and forwarded offers.
  signal::hub hub{[] { return std::vector<proto::ICEServer>{{{"stun:test:19302"}, "", ""}}; }, presence};

  std::shared_ptr<FakeClient> client() { return std::make_shared<FakeClient>(); }

  // With no key or desired ID the hub assigns a random ID. The helper expects "registered" and
  // returns the ID from that reply.
  std::string registerHost(const std::shared_ptr<FakeClient>& c, std::string desired = "", std::string key = "") {
    hub.dispatch(c, {.Type = "register", .Name = "Lab", .DeviceKey = key, .DesiredID = desired});
    EXPECT_EQ(c->last().Type, "registered");
    return c->last().HostID;
  }
};

}  // namespace

// A desired ID is granted only with the proof that the registrant holds the key it derives
// from, signed at a time near the server's clock; otherwise the registrant gets a random ID.
TEST_F(HubTest, DesiredIDIsGrantedOnlyToTheProvenHolderOfItsKey) {
  const Device a = makeDevice(1), b = makeDevice(2);
  const std::int64_t now = util::unixSeconds();
  struct Case {
    const char* name;
    SignalMsg reg;
    bool granted;
  } cases[] = {
      {"proven, free", a.registration(now), true},
      {"clock a little behind", a.registration(now - 200), true},
      {"clock a little ahead", a.registration(now + 200), true},
      {"stale proof", a.registration(now - 1000), false},
      {"proof from the future", a.registration(now + 1000), false},
      {"no proof", a.registration(now).with([](SignalMsg& m) { m.KeyProof.clear(); }), false},
      {"no key", a.registration(now).with([](SignalMsg& m) { m.DeviceKey.clear(); }), false},
      {"another key's proof", a.registration(now).with([&](SignalMsg& m) { m.KeyProof = b.registration(now).KeyProof; }), false},
      {"another key's ID", a.registration(now).with([&](SignalMsg& m) { m.DesiredID = b.id; }), false},
      {"time changed after signing", a.registration(now).with([](SignalMsg& m) { ++m.KeyTime; }), false},
      {"proof not Base64", a.registration(now).with([](SignalMsg& m) { m.KeyProof = "!!"; }), false},
      {"key not 32 bytes", a.registration(now).with([](SignalMsg& m) { m.DeviceKey = "a2V5"; }), false},
  };
  // Each case uses a fresh connection and drops it afterwards, so an ID granted in one case is
  // free again for the next. Together the cases put the accepted clock difference above 200 s and
  // below 1000 s in either direction.
  for (const auto& c : cases) {
    auto host = client();
    hub.dispatch(host, c.reg);
    ASSERT_EQ(host->last().Type, "registered") << c.name;
    std::string id = host->last().HostID;
    EXPECT_TRUE(signal::isValidID(id)) << c.name << ": " << id;
    // Granted means the returned ID equals the desired one. A refused registration still succeeds,
    // but under a valid random ID.
    EXPECT_EQ(id == c.reg.DesiredID, c.granted) << c.name;
    hub.drop(host);
  }
}

TEST_F(HubTest, OnlyTheProvenDeviceTakesOverItsIDAndThePairedViewerHearsPeerLeft) {
  const Device a = makeDevice(1);
  auto first = client(), viewer = client(), second = client(), squatter = client();
  hub.dispatch(first, a.registration(util::unixSeconds()));
  ASSERT_EQ(first->last().HostID, a.id);
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = a.id, .Name = "V"});
  ASSERT_EQ(first->last().Type, "connect-request");

  // The same key without its proof displaces nobody.
  hub.dispatch(squatter, a.registration(util::unixSeconds()).with([](SignalMsg& m) { m.KeyProof.clear(); }));
  // The squatter is still registered, only under a different ID, and the holder's connection is
  // not closed.
  EXPECT_NE(squatter->last().HostID, a.id);
  EXPECT_FALSE(first->closed);

  // A proven registration of the same key takes the ID over: second receives it and first is asked
  // to close.
  hub.dispatch(second, a.registration(util::unixSeconds()));
  EXPECT_EQ(second->last().HostID, a.id);
  EXPECT_TRUE(first->closed);
  // The displaced connection's read loop ends and drops it; the new holder keeps the ID.
  hub.drop(first);
  // Dropping the displaced connection tells its paired viewer "peer-left". registered() counts the
  // squatter and second, and a new request for a.id reaches second.
  EXPECT_EQ(viewer->last().Type, "peer-left");
  EXPECT_EQ(hub.registered(), 2u);
  hub.dispatch(client(), {.Type = "connect-request", .HostID = a.id});
  EXPECT_EQ(second->last().Type, "connect-request");
}

// A connection re-registering in a loop is refused beyond its allowance.
TEST_F(HubTest, RegistrationsPerConnectionAreThrottled) {
  auto host = client(), other = client();
  // kRegistrationsPerMinute registrations pass, and the next one on the same connection gets
  // "too-many-registrations". Each re-registration replaces the connection's previous ID, so only
  // one stays registered.
  for (int i = 0; i < signal::kRegistrationsPerMinute; ++i) registerHost(host);
  hub.dispatch(host, {.Type = "register", .Name = "Lab"});
  EXPECT_EQ(host->last().Type, "error");
  EXPECT_EQ(host->last().Reason, "too-many-registrations");
  EXPECT_EQ(hub.registered(), 1u) << "the last granted ID stays";
  registerHost(other);  // another connection is not affected
}

TEST_F(HubTest, ConnectRequestAnswersNotFoundBusyOrPairs) {
  auto host = client(), v1 = client(), v2 = client();
  std::string id = registerHost(host);
  // An ID nobody holds gets "not-found". Once v1 is paired, v2 gets "busy", and so does the host
  // requesting its own ID.
  hub.dispatch(v1, {.Type = "connect-request", .HostID = "999999999"});
  EXPECT_EQ(v1->last().Reason, "not-found");
  hub.dispatch(v1, {.Type = "connect-request", .HostID = id, .Name = "Первый"});
  EXPECT_EQ(host->last().Name, "Первый");
  hub.dispatch(v2, {.Type = "connect-request", .HostID = id});
  EXPECT_EQ(v2->last().Type, "error");
  EXPECT_EQ(v2->last().Reason, "busy");
  hub.dispatch(host, {.Type = "connect-request", .HostID = id});
  EXPECT_EQ(host->last().Reason, "busy") << "a connection never pairs with itself";
}

TEST_F(HubTest, RefusalUnpairsAndAcceptanceAddsIceServersAndKind) {
  auto host = client(), v1 = client(), v2 = client();
  std::string id = registerHost(host);
  hub.dispatch(v1, {.Type = "connect-request", .HostID = id});
  // The host's refusal reaches the paired viewer as a connect-response carrying the reason and no
  // ICE servers. The pair is then dissolved, so v2 can reach the host next.
  hub.dispatch(host, {.Type = "connect-response", .Reason = "busy"});
  EXPECT_EQ(v1->last().Type, "connect-response");
  EXPECT_EQ(v1->last().Reason, "busy");
  EXPECT_TRUE(v1->last().ICEServers.empty());

  hub.dispatch(v2, {.Type = "connect-request", .HostID = id});
  ASSERT_EQ(host->last().Type, "connect-request");
  // On acceptance the viewer also receives the host's kind, "computer" for a host registered
  // without HostKind, and the ICE server list.
  hub.dispatch(host, {.Type = "connect-response", .Accepted = true, .Perms = proto::Permissions{.View = true}});
  auto accepted = v2->last();
  EXPECT_TRUE(accepted.Accepted);
  EXPECT_EQ(accepted.HostKind, "computer");
  ASSERT_EQ(accepted.ICEServers.size(), 1u);
  EXPECT_EQ(accepted.ICEServers[0].URLs, std::vector<std::string>{"stun:test:19302"});

  // The offer reaches the host with the ICE servers attached. The four types in the loop must
  // arrive equal, field for field, to what was sent.
  hub.dispatch(v2, {.Type = "offer", .SDP = "v=0 offer"});
  EXPECT_EQ(host->last().SDP, "v=0 offer");
  EXPECT_EQ(host->last().ICEServers.size(), 1u);
  for (const char* type : {"answer", "candidate", "challenge", "challenge-resp"}) {
    SignalMsg m{.Type = type, .SDP = "s", .Candidate = "c", .Salt = "x", .Nonce = "n", .Response = "r"};
    hub.dispatch(host, m);
    EXPECT_EQ(v2->last(), m) << type << " is forwarded unchanged";
  }
  // An unknown type from the host, and an answer from v1, which is no longer paired, reach nobody.
  std::size_t before = v2->got.size();
  hub.dispatch(host, {.Type = "something-new"});
  hub.dispatch(v1, {.Type = "answer", .SDP = "nobody to hear"});
  EXPECT_EQ(v2->got.size(), before);
}

TEST_F(HubTest, BrowserKindIsRecordedExactly) {
  struct Case {
    const char* said;
    const char* recorded;
  } cases[] = {{"browser", "browser"}, {"Browser", "computer"}, {"", "computer"}, {"tv", "computer"}};
  for (const auto& c : cases) {
    auto host = client();
    hub.dispatch(host, {.Type = "register", .HostKind = c.said});
    EXPECT_EQ(host->last().HostKind, c.recorded) << c.said;
    hub.drop(host);
  }
}

TEST_F(HubTest, DropFreesTheIDAndReportsPresence) {
  auto host = client(), viewer = client();
  std::string id = registerHost(host);
  // Re-registering on the same connection releases the first ID at once.
  std::string second = registerHost(host);  // re-registering gives up the first ID
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = id});
  EXPECT_EQ(viewer->last().Reason, "not-found");
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = second});
  hub.drop(host);
  EXPECT_EQ(viewer->last().Type, "peer-left");
  EXPECT_EQ(hub.registered(), 0u);
  // Each ID goes online when granted and offline when released. Re-registration releases id before
  // second is granted, hence this order.
  std::vector<std::pair<std::string, bool>> want = {{id, true}, {id, false}, {second, true}, {second, false}};
  EXPECT_EQ(presence->events, want);
}

TEST_F(HubTest, AViewerMovingToAnotherHostFreesTheFirst) {
  auto h1 = client(), h2 = client(), viewer = client(), other = client();
  std::string id1 = registerHost(h1), id2 = registerHost(h2);
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = id1});
  // Requesting a second host ends the first pairing. id1 then takes another viewer, and other
  // receives no "busy" error.
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = id2});
  hub.dispatch(other, {.Type = "connect-request", .HostID = id1});
  EXPECT_EQ(h1->last().Type, "connect-request");
  EXPECT_EQ(other->got.size(), 0u) << "the first host must not stay busy";
}

TEST_F(HubTest, RandomIDsAreNineDigitsWithoutLeadingZero) {
  std::set<std::string> seen;
  // All 200 connections stay registered together. Every ID must pass isValidID, and the set size
  // shows none was handed out twice.
  for (int i = 0; i < 200; ++i) {
    auto host = client();
    std::string id = registerHost(host);
    EXPECT_TRUE(signal::isValidID(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}
