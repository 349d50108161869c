#pragma once
// A host made of a bare signalling client and peer connection, scripted step by step by the
// test, so that every answer the viewer can get is in the test's hands.

#include <chrono>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/identity.hpp"
#include "device/proof.hpp"
#include "proto/channel_msg.hpp"
#include "rtc/peer.hpp"
#include "signal/client.hpp"
#include "util/chan.hpp"
#include "util/unix_time.hpp"

namespace velmo::test {

// Loopback candidates only; the STUN server named here does not exist.
inline std::vector<proto::ICEServer> loopbackOnlyICE() { return {{{"stun:127.0.0.1:9"}, "", ""}}; }

class ScriptedHost {
 public:
  static constexpr auto patience = std::chrono::seconds(15);

  // With `device`, the host registers under its key's ID, with the proof the server wants.
  explicit ScriptedHost(const std::string& url, const std::optional<device::Identity>& device = std::nullopt) {
    auto c = signal::Client::Dial(url);
    if (!c) {
      ADD_FAILURE() << c.error().message;
      return;
    }
    cl = *c;
    proto::SignalMsg reg{.Type = "register", .Name = "scripted"};
    if (device) {
      reg.DeviceKey = device->Key();
      reg.DesiredID = device->ConnectionID();
      reg.KeyTime = util::unixSeconds();
      reg.KeyProof = device::registrationProof(*device, reg.KeyTime);
    }
    (void)cl->Send(reg);
    id = expect("registered").HostID;
  }

  ~ScriptedHost() {
    if (cl) cl->Close();
    if (reader_.joinable()) reader_.join();
    if (pc) pc->Close();
  }

  // The next message of that type; others are skipped.
  proto::SignalMsg expect(std::string_view type) {
    for (;;) {
      auto r = cl->In().recvFor(patience);
      if (!r) {
        ADD_FAILURE() << "no \"" << type << "\" message";
        return {};
      }
      if (r.value->Type == type) return *r.value;
    }
  }

  void send(proto::SignalMsg m) { ASSERT_TRUE(cl->Send(m)); }

  void accept(std::optional<proto::Permissions> perms) {
    send({.Type = "connect-response", .Accepted = true, .Perms = perms});
  }

  // Takes the viewer's offer, answers it and trickles candidates both ways.
  //
  // With `candidatesBeforeBadAnswer`, the host sends all its candidates first, then an
  // answer that cannot be applied, then the real one, and never adds the viewer's
  // candidates: the link can then only come up if the viewer kept the host's candidates
  // across the failed answer.
  void answerOffer(bool candidatesBeforeBadAnswer = false) {
    std::vector<std::string> early;
    proto::SignalMsg offer;
    for (;;) {
      auto r = cl->In().recvFor(patience);
      ASSERT_TRUE(r) << "no offer";
      if (r.value->Type == "candidate") early.push_back(r.value->Candidate);
      if (r.value->Type == "offer") {
        offer = *r.value;
        break;
      }
    }
    auto made = rtc::NewPeer(loopbackOnlyICE());
    ASSERT_TRUE(made);
    pc = *made;
    auto gathered = std::make_shared<util::Chan<std::optional<std::string>>>(64);
    pc->OnICECandidate([this, candidatesBeforeBadAnswer, gathered](std::optional<rtc::CandidateInit> c) {
      auto text = rtc::MarshalCandidate(c);
      if (candidatesBeforeBadAnswer) {
        if (text || !c) gathered->trySend(text);
      } else if (text) {
        (void)cl->Send({.Type = "candidate", .Candidate = *text});
      }
    });
    pc->OnDataChannel([this](std::shared_ptr<rtc::DataChannel> ch) {
      auto label = ch->Label();
      ch->OnMessage([this, label](std::span<const std::uint8_t> m) {
        messages.trySend({label, std::string(m.begin(), m.end())});
      });
      ch->OnOpen([this, label] { opened.trySend(label); });
      std::lock_guard lock(mu_);
      channels_[label] = ch;
    });
    ASSERT_TRUE(pc->SetRemoteDescription({rtc::SDPType::Offer, offer.SDP}));
    auto answer = pc->CreateAnswer();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(pc->SetLocalDescription(*answer));
    if (candidatesBeforeBadAnswer) {
      // Whatever was gathered within a moment of the first candidate (gathering itself
      // waits for the unreachable STUN server to time out).
      auto first = gathered->recvFor(patience);
      ASSERT_TRUE(first && *first.value) << "no local candidate";
      send({.Type = "candidate", .Candidate = **first.value});
      for (;;) {
        auto r = gathered->recvFor(std::chrono::milliseconds(500));
        if (!r || !*r.value) break;
        send({.Type = "candidate", .Candidate = **r.value});
      }
      send({.Type = "answer", .SDP = "v=0 not an answer"});
      send({.Type = "answer", .SDP = answer->SDP});
      return;  // the viewer's candidates are never added
    }
    for (const auto& c : early) EXPECT_TRUE(rtc::AddCandidate(*pc, c));
    proto::SignalMsg reply{.Type = "answer", .SDP = answer->SDP};
    if (signAnswer) signAnswer(reply, offer.SDP);
    send(reply);
    reader_ = std::thread([this] {
      for (;;) {
        auto r = cl->In().recv();
        if (!r) return;
        if (r.value->Type == "candidate") (void)rtc::AddCandidate(*pc, r.value->Candidate);
      }
    });
  }

  void waitChannelsOpen() {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(opened.recvFor(patience)) << "only " << i << " channels opened";
  }

  std::shared_ptr<rtc::DataChannel> channel(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = channels_.find(label);
    return it == channels_.end() ? nullptr : it->second;
  }

  // The next message on that channel.
  std::optional<std::string> receive(const std::string& label) {
    for (;;) {
      auto r = messages.recvFor(patience);
      if (!r) return std::nullopt;
      if (r.value->first == label) return r.value->second;
    }
  }

  // Adds the host's proof to its answer, the way the test wants it (none when unset).
  std::function<void(proto::SignalMsg& answer, const std::string& offerSDP)> signAnswer;

  std::shared_ptr<signal::Client> cl;
  std::string id;
  std::shared_ptr<rtc::Peer> pc;
  util::Chan<std::string> opened{16};
  util::Chan<std::pair<std::string, std::string>> messages{256};

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<rtc::DataChannel>> channels_;
  std::thread reader_;
};

}  // namespace velmo::test
