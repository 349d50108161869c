// An accepted viewer's session: the start on the fifth channel, control and input messages,
// permission changes, and every way it ends.

#include <algorithm>

#include "device/identity.hpp"
#include "device/proof.hpp"
#include "host/host_fixture.hpp"

namespace velmo::test {
namespace {

class SessionTest : public HostTest {
 protected:
  // The viewer asks and the local user accepts; true when the host said yes.
  bool requestAccepted(ScriptedViewer& v) {
    std::thread ask([&] {
      auto r = consents.recvFor(patience);
      if (r) r.value->Respond(true, {});
    });
    auto accepted = v.request(hostID, "viewer");
    ask.join();
    return accepted && accepted->Accepted;
  }

  // The next injector call, skipping none.
  std::string nextCall() {
    auto r = injector->calls.recvFor(patience);
    return r ? *r.value : "(none)";
  }
};

TEST_F(SessionTest, StartsOnceWhenAllChannelsOpenAndAnswersTheViewer) {
  startEngine();
  std::shared_ptr<host::Session> session;
  auto v = establishedViewer({.Control = true}, session);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->PeerName(), "viewer");
  expectStatus(host::status::active("viewer"));
  EXPECT_EQ(nextCall(), "bounds 0,0 3200x1080");

  // The start announces the permissions and the two displays.
  auto perms = v->expectCtl("perms");
  ASSERT_TRUE(perms);
  EXPECT_EQ(perms->Perms, (proto::Permissions{.View = true, .Control = true}));
  auto displays = v->expectCtl("displays");
  ASSERT_TRUE(displays);
  EXPECT_EQ(displays->Displays, (std::vector<proto::DisplayInfo>{{0, 1280, 720, true}, {1, 1920, 1080, false}}));
  EXPECT_EQ(displays->Disp, 0);

  // Link report after the short delay: a direct pair, no trouble.
  auto link = links.recvFor(patience);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link.value, std::make_pair(false, false));

  // Pings are answered with their own nonce; zero stays zero.
  for (std::int64_t n : {42, 0}) {
    v->send("control", proto::marshal(proto::CtlMsg{.Type = "ping", .Nonce = n}));
    auto pong = v->expectCtl("pong");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->Nonce, n);
  }

  // Garbage, wrong types, unknown types and the viewer's own "perms" change nothing.
  for (const char* junk : {"not json", "[1,2]", R"({"t":5})", R"({"t":"ping","n":"x"})", R"({"t":"nonsense"})",
                           R"({"t":"perms","perms":{"view":true,"control":false,"files":true}})"}) {
    v->send("control", junk);
  }
  v->send("input", "{{{");
  v->send("control", R"({"t":"ping","n":9})");
  auto pong = v->expectCtl("pong");
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->Nonce, 9) << "a garbage message was answered";
  EXPECT_EQ(session->Perms(), (proto::Permissions{.View = true, .Control = true}));

  // Input lands on the desktop: scaled back, then on the second display.
  v->send("input", R"({"t":"mm","x":100,"y":50,"b":0})");
  EXPECT_EQ(nextCall(), "move 100,50");
  v->send("control", R"({"t":"quality","q":60,"sc":50})");
  v->send("control", R"({"t":"setdisp","di":1})");
  displays = v->expectCtl("displays");
  ASSERT_TRUE(displays);
  EXPECT_EQ(displays->Disp, 1);
  v->send("input", R"({"t":"mm","x":10,"y":10,"b":0})");
  EXPECT_EQ(nextCall(), "move 1300,20");
  v->send("input", R"({"t":"key","k":"Escape","d":true,"b":0})");
  EXPECT_EQ(nextCall(), "key Escape down");

  // Hostile numbers: a button beyond any mouse is ignored rather than narrowed to the left
  // one; wheel steps and positions far out are bounded instead of overflowing.
  v->send("input", R"({"t":"mb","b":4294967296,"d":true})");
  v->send("input", R"({"t":"mb","b":-1,"d":true})");
  v->send("input", R"({"t":"mb","b":1,"d":true})");
  EXPECT_EQ(nextCall(), "button 1 down");
  v->send("input", R"({"t":"mw","dx":-9223372036854775807,"dy":4294967297,"b":0})");
  EXPECT_EQ(nextCall(), "wheel -2147483648,2147483647");
  v->send("input", R"({"t":"mm","x":9223372036854775807,"y":0,"b":0})");
  EXPECT_EQ(nextCall(), "move " + std::to_string(1280 + 2 * (std::int64_t{1} << 31)) + ",0");

  // Control taken away: held input released, the viewer told, further input dropped.
  session->SetControl(false);
  EXPECT_EQ(nextCall(), "release all");
  perms = v->expectCtl("perms");
  ASSERT_TRUE(perms);
  EXPECT_EQ(perms->Perms, (proto::Permissions{.View = true}));
  v->send("input", R"({"t":"mm","x":1,"y":1,"b":0})");
  session->SetFiles(true);
  perms = v->expectCtl("perms");
  ASSERT_TRUE(perms);
  EXPECT_EQ(perms->Perms, (proto::Permissions{.View = true, .Files = true}));
  EXPECT_FALSE(injector->calls.recvFor(200ms)) << "input applied without control";

  EXPECT_FALSE(starts.tryRecv()) << "the session started twice";
  EXPECT_FALSE(ends.tryRecv());
}

// Every way an established session ends is recorded once, with its reason and the
// permissions at the end; a host-side end tells the viewer "bye" first.
TEST_F(SessionTest, EndsOnceWithItsReason) {
  enum class Way { viewerBye, userClose, engineStop };
  struct Case {
    const char* name;
    Way way;
    const char* reason;
  } cases[] = {
      {"viewer says bye", Way::viewerBye, host::reason::PeerBye},
      {"user closes", Way::userClose, host::reason::ByUser},
      {"engine stops", Way::engineStop, host::reason::AppClosing},
  };
  startEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!run.joinable()) startEngine();
    std::shared_ptr<host::Session> session;
    auto v = establishedViewer({.Clipboard = true}, session);
    ASSERT_TRUE(session);
    auto before = std::chrono::system_clock::now();
    session->SetControl(true);
    ASSERT_TRUE(v->expectCtl("perms"));

    switch (c.way) {
      case Way::viewerBye:
        v->send("control", R"({"t":"bye"})");
        break;
      case Way::userClose:
        session->Close();
        break;
      case Way::engineStop:
        stopEngine();
        break;
    }
    expectStatus(host::status::ended(c.reason));
    EXPECT_TRUE(ends.recvFor(patience));
    if (c.way != Way::viewerBye) {
      EXPECT_TRUE(v->expectCtl("bye")) << "the viewer was not told";
    }

    auto entry = records.recvFor(patience);
    ASSERT_TRUE(entry) << "no journal entry";
    EXPECT_EQ(entry.value->Peer, "viewer");
    EXPECT_EQ(entry.value->Reason, c.reason);
    EXPECT_TRUE(entry.value->Control);
    EXPECT_TRUE(entry.value->Clipboard);
    EXPECT_FALSE(entry.value->Files);
    EXPECT_FALSE(entry.value->Relayed);
    EXPECT_LE(entry.value->Start, entry.value->End);
    EXPECT_LE(entry.value->Start, before);

    // Ending again, from the user or the viewer, does nothing more.
    session->Close();
    EXPECT_FALSE(records.recvFor(200ms));
    EXPECT_FALSE(ends.tryRecv());
    std::vector<std::string> calls;
    while (auto call = injector->calls.tryRecv()) calls.push_back(*call);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "release all"), calls.end()) << "held input not released";
  }
}

// Input queued behind a slow injector is dropped when the session ends or control is taken
// away: nothing is typed after the release, and the end does not wait for the queue.
TEST_F(SessionTest, QueuedInputIsDroppedOnEndAndWithdrawal) {
  enum class Way { close, withdraw };
  struct Case {
    const char* name;
    Way way;
  } cases[] = {{"session closed", Way::close}, {"control withdrawn", Way::withdraw}};
  startEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<host::Session> session;
    auto v = establishedViewer({.Control = true}, session);
    ASSERT_TRUE(session);
    while (injector->calls.recvFor(200ms)) {
    }
    injector->slowness = 50ms;
    constexpr int kKeys = 60;
    for (int i = 0; i < kKeys; ++i) v->send("input", R"({"t":"key","k":"a","d":true,"b":0})");
    ASSERT_EQ(nextCall(), "key a down");

    if (c.way == Way::close) {
      session->Close();
    } else {
      session->SetControl(false);
    }
    std::vector<std::string> calls;
    while (auto call = injector->calls.recvFor(500ms)) calls.push_back(*call.value);
    injector->slowness = 0ms;
    ASSERT_FALSE(calls.empty());
    auto release = std::find(calls.begin(), calls.end(), "release all");
    ASSERT_NE(release, calls.end()) << "held input not released";
    EXPECT_EQ(std::count(release, calls.end(), "key a down"), 0) << "a key went down after the release";
    EXPECT_LT(std::count(calls.begin(), calls.end(), "key a down"), kKeys - 40) << "queued input was applied";

    if (c.way == Way::withdraw) {
      v->send("control", R"({"t":"ping","n":5})");
      EXPECT_TRUE(v->expectCtl("pong")) << "the session did not go on";
      session->Close();
    }
    expectStatus(host::status::ended(host::reason::ByUser));
    while (injector->calls.tryRecv()) {
    }
  }
}

// A long text is typed in bounded pieces, and no more than a bounded number of characters
// per message; taking control away stops it between pieces.
TEST_F(SessionTest, TextIsBoundedAndStopsWhenControlIsTakenAway) {
  startEngine();
  std::shared_ptr<host::Session> session;
  auto v = establishedViewer({.Control = true}, session);
  ASSERT_TRUE(session);
  while (injector->calls.recvFor(200ms)) {
  }
  // 3000 distinct characters, each three bytes in UTF-8.
  std::string text;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 3000; ++cp) {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  auto message = proto::marshal(proto::InputMsg{.Type = "text", .Text = text});

  std::size_t typed = 0;
  v->send("input", message);
  while (typed < 3000) {
    auto call = injector->calls.recvFor(500ms);
    if (!call) break;
    ASSERT_TRUE(call.value->starts_with("text "));
    std::string piece = call.value->substr(5);
    ASSERT_TRUE(text.substr(typed * 3).starts_with(piece)) << "not cut at character starts in order";
    typed += piece.size() / 3;
  }
  EXPECT_EQ(typed, 1024u) << "one message is typed up to its bound, and no further";

  injector->slowness = 50ms;
  v->send("input", message);
  ASSERT_TRUE(nextCall().starts_with("text "));
  session->SetControl(false);
  std::vector<std::string> calls;
  while (auto call = injector->calls.recvFor(500ms)) calls.push_back(*call.value);
  auto release = std::find(calls.begin(), calls.end(), "release all");
  ASSERT_NE(release, calls.end());
  EXPECT_EQ(std::count_if(release, calls.end(), [](const std::string& c) { return c.starts_with("text "); }), 0)
      << "text typed after the release";
  EXPECT_LE(release - calls.begin(), 3) << "the withdrawal waited for the whole text";
  injector->slowness = 0ms;
}

// The interface hears of a start before the end, also when it closes the session at once
// from the start callback.
TEST_F(SessionTest, ClosedFromItsStartCallback) {
  engine.OnSessionStart = [this](std::shared_ptr<host::Session> s) {
    s->Close();
    starts.trySend(std::move(s));
  };
  startEngine();
  auto v = viewer();
  ASSERT_TRUE(requestAccepted(*v));
  ASSERT_TRUE(v->establish());
  ASSERT_TRUE(starts.recvFor(patience));
  expectStatus(host::status::ended(host::reason::ByUser));
  EXPECT_TRUE(ends.recvFor(patience));
  auto entry = records.recvFor(patience);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry.value->Reason, host::reason::ByUser);
}

// The host keeps the viewer's candidates that come before the offer and adds them after it;
// with the host's own candidates withheld from the viewer, only those connect. An ICE
// restart is answered on the same connection and the channels stay.
TEST_F(SessionTest, EarlyCandidatesAndICERestart) {
  startEngine();
  auto v = viewer();
  ASSERT_TRUE(requestAccepted(*v));
  ASSERT_TRUE(v->establish({.candidatesBeforeOffer = true, .ignoreHostCandidates = true}));
  ASSERT_TRUE(starts.recvFor(patience));

  ASSERT_TRUE(v->restartICE());
  v->send("control", R"({"t":"ping","n":3})");
  auto pong = v->expectCtl("pong");
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->Nonce, 3);
  EXPECT_FALSE(starts.tryRecv());
  EXPECT_FALSE(ends.tryRecv());
}

// A host registered under its key's ID signs every answer, also the ICE restart's, over the
// fingerprints of the offer and its answer; a host without a key sends neither key nor proof.
TEST_F(SessionTest, AnswersCarryTheDeviceKeyProof) {
  auto identity = device::Identity::fromSeed(std::vector<std::uint8_t>(device::kSeedSize, 5));
  ASSERT_TRUE(identity);
  for (bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "with a device key" : "without a key");
    stopEngine();
    engine.Device = keyed ? std::optional(*identity) : std::nullopt;
    startEngine();
    auto v = viewer();
    ASSERT_TRUE(requestAccepted(*v));
    ASSERT_TRUE(v->establish());
    ASSERT_TRUE(starts.recvFor(patience));
    ASSERT_TRUE(v->restartICE());
    for (int i = 0; i < 2; ++i) {
      auto got = v->answers.recvFor(patience);
      ASSERT_TRUE(got) << "answer " << i;
      const auto& [answer, offer] = *got.value;
      if (keyed) {
        EXPECT_EQ(answer.DeviceKey, identity->Key());
        EXPECT_TRUE(device::provesAnswer(answer.DeviceKey, hostID, offer, answer.SDP, answer.KeyProof)) << "answer " << i;
      } else {
        EXPECT_EQ(answer.DeviceKey, "");
        EXPECT_EQ(answer.KeyProof, "");
      }
    }
  }
}

// A viewer that vanishes without a word: the link reports trouble, and after the give-up
// delay the session ends and is journalled.
TEST_F(SessionTest, LinkThatDoesNotRecoverIsGivenUp) {
  startEngine();
  std::shared_ptr<host::Session> session;
  auto v = establishedViewer({}, session);
  ASSERT_TRUE(session);
  v->closePeer();
  for (;;) {
    auto link = links.recvFor(60s);
    ASSERT_TRUE(link) << "no trouble reported";
    if (link.value->second) break;
  }
  expectStatus(host::status::ended(host::reason::NotRecovered));
  auto entry = records.recvFor(patience);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry.value->Reason, host::reason::NotRecovered);
}

}  // namespace
}  // namespace velmo::test
