// A viewer and a host, each with its own signalling client, meet through the real
// rendezvous server and build a peer connection with the five session channels, the way
// the viewer connection and the host session do.

#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "proto/channel_msg.hpp"
#include "rtc/direct_link.hpp"
#include "rtc/peer.hpp"
#include "signal/client.hpp"
#include "support/rendezvous.hpp"
#include "util/chan.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
constexpr auto patience = 15s;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

proto::SignalMsg expectMessage(signal::Client& cl, std::string_view type) {
  for (;;) {
    auto r = cl.In().recvFor(patience);
    if (!r) {
      ADD_FAILURE() << "no \"" << type << "\" message";
      return {};
    }
    if (r.value->Type == type) return *r.value;
  }
}

// One side's peer connection and the remote candidates that wait for its remote description.
struct Side {
  std::shared_ptr<signal::Client> cl;
  std::shared_ptr<rtc::Peer> pc;
  std::mutex mu;
  std::vector<std::string> pending;
  bool remoteSet = false;
  std::size_t pendingAtRemote = 0;  // candidates that had to wait for the remote description
  std::map<std::string, std::shared_ptr<rtc::DataChannel>> channels;
  util::Chan<std::string> opened{16};
  util::Chan<std::pair<std::string, Bytes>> messages{64};
  std::atomic<int> sentCandidates = 0;
  std::jthread reader;

  void sendCandidates() {
    pc->OnICECandidate([this](std::optional<rtc::CandidateInit> c) {
      if (auto text = rtc::MarshalCandidate(c)) {
        if (cl->Send({.Type = "candidate", .Candidate = *text})) ++sentCandidates;
      }
    });
  }

  void watch(const std::shared_ptr<rtc::DataChannel>& ch) {
    auto label = ch->Label();
    {
      std::lock_guard lock(mu);
      channels[label] = ch;
    }
    ch->OnMessage([this, label](std::span<const std::uint8_t> m) { messages.trySend({label, Bytes(m.begin(), m.end())}); });
    ch->OnOpen([this, label] { opened.trySend(label); });
  }

  std::shared_ptr<rtc::DataChannel> channel(const std::string& label) {
    std::lock_guard lock(mu);
    return channels.at(label);
  }

  void addOrQueue(const std::string& text) {
    {
      std::lock_guard lock(mu);
      if (!remoteSet) {
        pending.push_back(text);
        return;
      }
    }
    EXPECT_TRUE(rtc::AddCandidate(*pc, text));
  }

  util::Status setRemote(rtc::SDPType type, const std::string& sdp) {
    if (auto ok = pc->SetRemoteDescription({type, sdp}); !ok) return ok;
    std::vector<std::string> queued;
    {
      std::lock_guard lock(mu);
      if (!remoteSet) pendingAtRemote = pending.size();
      remoteSet = true;
      queued.swap(pending);
    }
    for (const auto& text : queued) EXPECT_TRUE(rtc::AddCandidate(*pc, text));
    return {};
  }

  void waitOpen() {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(opened.recvFor(patience)) << "only " << i << " channels opened";
  }
};

class ThroughServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::useLoopbackOnly(); }

  // Readers, then peers (waiting for their handlers), then channels, while the state the
  // handlers use is still there.
  void TearDown() override {
    for (auto* s : {&viewer, &host}) {
      if (s->cl) s->cl->Close();
      if (s->reader.joinable()) s->reader.join();
    }
    for (auto* s : {&viewer, &host}) {
      if (s->pc) s->pc->Close();
      s->pc.reset();
    }
    for (auto* s : {&viewer, &host}) s->channels.clear();
  }

  test::Rendezvous server;
  Side viewer, host;
};

TEST_F(ThroughServerTest, ViewerAndHostConnectRenegotiateAndReportADirectPair) {
  ASSERT_TRUE(server.ok()) << server.error();
  auto h = signal::Client::Dial(server.url());
  auto v = signal::Client::Dial(server.url());
  ASSERT_TRUE(h && v);
  host.cl = *h;
  viewer.cl = *v;

  // Register, request, consent.
  ASSERT_TRUE(host.cl->Send({.Type = "register", .Name = "host"}));
  auto registered = expectMessage(*host.cl, "registered");
  ASSERT_EQ(registered.HostID.size(), 9u);
  ASSERT_TRUE(viewer.cl->Send({.Type = "connect-request", .HostID = registered.HostID, .Name = "viewer"}));
  expectMessage(*host.cl, "connect-request");
  ASSERT_TRUE(host.cl->Send({.Type = "connect-response", .Accepted = true, .Perms = proto::Permissions{true, true, false, false}}));
  auto response = expectMessage(*viewer.cl, "connect-response");
  ASSERT_TRUE(response.Accepted);
  EXPECT_FALSE(response.ICEServers.empty()) << "the server did not add \"ice_servers\"";

  // The server hands out a public STUN server; the peers here use a loopback-only list
  // instead, so that no test traffic leaves the machine.
  auto servers = test::loopbackICEServers();

  // Viewer: peer connection, five channels, candidates, offer.
  auto vpc = rtc::NewPeer(servers);
  ASSERT_TRUE(vpc);
  viewer.pc = *vpc;
  for (auto label : proto::ChannelLabels) {
    auto ch = viewer.pc->CreateDataChannel(std::string(label));
    ASSERT_TRUE(ch);
    viewer.watch(*ch);
  }
  viewer.sendCandidates();
  auto offer = viewer.pc->CreateOffer();
  ASSERT_TRUE(offer);
  ASSERT_TRUE(viewer.pc->SetLocalDescription(*offer));
  ASSERT_TRUE(viewer.cl->Send({.Type = "offer", .SDP = offer->SDP}));

  // The viewer's signalling reader: answers and candidates.
  viewer.reader = std::jthread([this] {
    for (;;) {
      auto r = viewer.cl->In().recv();
      if (!r) return;
      if (r.value->Type == "answer") {
        EXPECT_TRUE(viewer.setRemote(rtc::SDPType::Answer, r.value->SDP));
      } else if (r.value->Type == "candidate") {
        viewer.addOrQueue(r.value->Candidate);
      }
    }
  });

  // Host: the offer arrives with the server's ICE list added.
  proto::SignalMsg hostOffer;
  std::vector<std::string> early;  // candidates that came before the offer
  for (;;) {
    auto r = host.cl->In().recvFor(patience);
    ASSERT_TRUE(r) << "no offer";
    if (r.value->Type == "candidate") early.push_back(r.value->Candidate);
    if (r.value->Type == "offer") {
      hostOffer = *r.value;
      break;
    }
  }
  EXPECT_FALSE(hostOffer.ICEServers.empty()) << "the server did not add \"ice_servers\" to the offer";
  auto hpc = rtc::NewPeer(servers);
  ASSERT_TRUE(hpc);
  host.pc = *hpc;
  host.pc->OnDataChannel([this](std::shared_ptr<rtc::DataChannel> ch) { host.watch(ch); });
  host.sendCandidates();
  for (const auto& c : early) host.addOrQueue(c);
  ASSERT_TRUE(host.setRemote(rtc::SDPType::Offer, hostOffer.SDP));
  host.reader = std::jthread([this](std::stop_token stop) {
    for (;;) {
      auto r = host.cl->In().recv(stop);
      if (!r) return;
      if (r.value->Type == "candidate") host.addOrQueue(r.value->Candidate);
      if (r.value->Type == "offer") {  // an ICE restart
        EXPECT_FALSE(r.value->ICEServers.empty());
        EXPECT_TRUE(host.setRemote(rtc::SDPType::Offer, r.value->SDP));
        auto answer = host.pc->CreateAnswer();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(host.pc->SetLocalDescription(*answer));
        EXPECT_TRUE(host.cl->Send({.Type = "answer", .SDP = answer->SDP}));
      }
    }
  });
  auto answer = host.pc->CreateAnswer();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(host.pc->SetLocalDescription(*answer));
  // Let the first host candidates travel ahead of the answer, as they may in real life.
  for (int i = 0; i < 200 && host.sentCandidates == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(host.sentCandidates.load(), 0);
  ASSERT_TRUE(host.cl->Send({.Type = "answer", .SDP = answer->SDP}));

  viewer.waitOpen();
  host.waitOpen();
  EXPECT_GT(viewer.pendingAtRemote, 0u) << "no host candidate arrived before the answer";
  EXPECT_GT(viewer.sentCandidates.load(), 0);

  // Binary messages both ways.
  ASSERT_TRUE(viewer.channel("control")->Send(bytes(R"({"t":"ping","n":1})")));
  auto got = host.messages.recvFor(patience);
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value->first, "control");
  Bytes tile(1000, 7);
  ASSERT_TRUE(host.channel("video")->Send(tile));
  got = viewer.messages.recvFor(patience);
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value->second, tile);

  // ICE restart through the server; the channels stay open.
  auto ufrag = [](const std::string& sdp) {
    std::smatch m;
    return std::regex_search(sdp, m, std::regex("a=ice-ufrag:(\\S+)")) ? m[1].str() : std::string();
  };
  auto before = viewer.pc->RemoteDescription();
  ASSERT_TRUE(before);
  auto restart = viewer.pc->CreateOffer({.ICERestart = true});
  ASSERT_TRUE(restart);
  ASSERT_TRUE(viewer.pc->SetLocalDescription(*restart));
  ASSERT_TRUE(viewer.cl->Send({.Type = "offer", .SDP = restart->SDP}));
  for (int i = 0; i < 500; ++i) {
    auto now = viewer.pc->RemoteDescription();
    if (now && ufrag(now->SDP) != ufrag(before->SDP)) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(ufrag(viewer.pc->RemoteDescription()->SDP), ufrag(before->SDP)) << "the restart was not answered";
  ASSERT_TRUE(viewer.channel("input")->Send(bytes(R"({"t":"mm","x":1,"b":0})")));
  got = host.messages.recvFor(patience);
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value->first, "input");
  for (auto label : proto::ChannelLabels) {
    EXPECT_EQ(viewer.channel(std::string(label))->State(), rtc::ChannelState::Open) << label;
  }

  for (auto* s : {&viewer, &host}) {
    auto r = rtc::SelectedPairRelayed(*s->pc);
    EXPECT_TRUE(r.Known);
    EXPECT_FALSE(r.Relayed);
  }
}

}  // namespace
}  // namespace velmo
