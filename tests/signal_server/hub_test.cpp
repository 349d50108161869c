// Registry and pairing rules, driven without sockets.
#include "signal/hub.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "signal/server.hpp"

using namespace velmo;
using proto::SignalMsg;

namespace {

struct FakeClient : signal::client {
  std::vector<SignalMsg> got;
  bool closed = false;
  void sendText(std::string text) override { got.push_back(*proto::unmarshalSignal(text)); }
  void closeConn() override { closed = true; }
  SignalMsg last() const { return got.empty() ? SignalMsg{} : got.back(); }
};

struct RecordingPresence : signal::PresenceSink {
  std::vector<std::pair<std::string, bool>> events;
  void SetOnline(const std::string& id, bool online) override { events.emplace_back(id, online); }
};

struct HubTest : ::testing::Test {
  std::shared_ptr<RecordingPresence> presence = std::make_shared<RecordingPresence>();
  signal::hub hub{[] { return std::vector<proto::ICEServer>{{{"stun:test:19302"}, "", ""}}; }, presence};

  std::shared_ptr<FakeClient> client() { return std::make_shared<FakeClient>(); }

  std::string registerHost(const std::shared_ptr<FakeClient>& c, std::string desired = "", std::string key = "") {
    hub.dispatch(c, {.Type = "register", .Name = "Lab", .DeviceKey = key, .DesiredID = desired});
    EXPECT_EQ(c->last().Type, "registered");
    return c->last().HostID;
  }
};

}  // namespace

TEST_F(HubTest, DesiredIDIsGrantedOnlyWhenWellFormedAndFreeOrOwnedBySameDevice) {
  auto holder = client();
  ASSERT_EQ(registerHost(holder, "555000111", "key-A"), "555000111");

  struct Case {
    const char* desired;
    const char* key;
    bool granted;
  } cases[] = {
      {"123456789", "key-B", true},   // free
      {"555000111", "key-B", false},  // held by another device
      {"555000111", "", false},       // no key proves nothing
      {"012345678", "k", false},      // leading zero
      {"12345678", "k", false},       // eight digits
      {"1234567890", "k", false},     // ten digits
      {"12345678x", "k", false},      // not a digit
      {"", "k", false},
  };
  for (const auto& c : cases) {
    auto host = client();
    std::string id = registerHost(host, c.desired, c.key);
    EXPECT_TRUE(signal::isValidID(id)) << id;
    if (c.granted) EXPECT_EQ(id, c.desired);
    else EXPECT_NE(id, c.desired);
    hub.drop(host);
  }
  EXPECT_FALSE(holder->closed);
}

TEST_F(HubTest, SameDeviceTakesOverItsIDAndThePairedViewerHearsPeerLeft) {
  auto first = client(), viewer = client(), second = client();
  registerHost(first, "555000111", "key-A");
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = "555000111", .Name = "V"});
  ASSERT_EQ(first->last().Type, "connect-request");

  EXPECT_EQ(registerHost(second, "555000111", "key-A"), "555000111");
  EXPECT_TRUE(first->closed);
  // The displaced connection's read loop ends and drops it; the new holder keeps the ID.
  hub.drop(first);
  EXPECT_EQ(viewer->last().Type, "peer-left");
  EXPECT_EQ(hub.registered(), 1u);
  hub.dispatch(client(), {.Type = "connect-request", .HostID = "555000111"});
  EXPECT_EQ(second->last().Type, "connect-request");
}

TEST_F(HubTest, ConnectRequestAnswersNotFoundBusyOrPairs) {
  auto host = client(), v1 = client(), v2 = client();
  std::string id = registerHost(host);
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
  hub.dispatch(host, {.Type = "connect-response", .Reason = "busy"});
  EXPECT_EQ(v1->last().Type, "connect-response");
  EXPECT_EQ(v1->last().Reason, "busy");
  EXPECT_TRUE(v1->last().ICEServers.empty());

  hub.dispatch(v2, {.Type = "connect-request", .HostID = id});
  ASSERT_EQ(host->last().Type, "connect-request");
  hub.dispatch(host, {.Type = "connect-response", .Accepted = true, .Perms = proto::Permissions{.View = true}});
  auto accepted = v2->last();
  EXPECT_TRUE(accepted.Accepted);
  EXPECT_EQ(accepted.HostKind, "computer");
  ASSERT_EQ(accepted.ICEServers.size(), 1u);
  EXPECT_EQ(accepted.ICEServers[0].URLs, std::vector<std::string>{"stun:test:19302"});

  hub.dispatch(v2, {.Type = "offer", .SDP = "v=0 offer"});
  EXPECT_EQ(host->last().SDP, "v=0 offer");
  EXPECT_EQ(host->last().ICEServers.size(), 1u);
  for (const char* type : {"answer", "candidate", "challenge", "challenge-resp"}) {
    SignalMsg m{.Type = type, .SDP = "s", .Candidate = "c", .Salt = "x", .Nonce = "n", .Response = "r"};
    hub.dispatch(host, m);
    EXPECT_EQ(v2->last(), m) << type << " is forwarded unchanged";
  }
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
  std::string second = registerHost(host);  // re-registering gives up the first ID
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = id});
  EXPECT_EQ(viewer->last().Reason, "not-found");
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = second});
  hub.drop(host);
  EXPECT_EQ(viewer->last().Type, "peer-left");
  EXPECT_EQ(hub.registered(), 0u);
  std::vector<std::pair<std::string, bool>> want = {{id, true}, {id, false}, {second, true}, {second, false}};
  EXPECT_EQ(presence->events, want);
}

TEST_F(HubTest, AViewerMovingToAnotherHostFreesTheFirst) {
  auto h1 = client(), h2 = client(), viewer = client(), other = client();
  std::string id1 = registerHost(h1), id2 = registerHost(h2);
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = id1});
  hub.dispatch(viewer, {.Type = "connect-request", .HostID = id2});
  hub.dispatch(other, {.Type = "connect-request", .HostID = id1});
  EXPECT_EQ(h1->last().Type, "connect-request");
  EXPECT_EQ(other->got.size(), 0u) << "the first host must not stay busy";
}

TEST_F(HubTest, RandomIDsAreNineDigitsWithoutLeadingZero) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto host = client();
    std::string id = registerHost(host);
    EXPECT_TRUE(signal::isValidID(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}
