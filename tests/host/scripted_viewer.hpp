#pragma once
// A minimal viewer made of a signalling client and a peer connection, driven step by step by
// the tests: it asks for a host, answers a challenge, offers the five session channels and
// talks on "control" and "input".

#include <chrono>
#include <atomic>
#include <map>
#include <regex>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access/policy.hpp"
#include "proto/channel_msg.hpp"
#include "rtc/direct_link.hpp"
#include "rtc/peer.hpp"
#include "signal/client.hpp"
#include "util/base64.hpp"
#include "util/chan.hpp"

namespace velmo::test {

inline constexpr auto patience = std::chrono::seconds(15);

// How the scripted viewer sets up its connection.
struct ViewerOptions {
  // Gather every candidate and send them all before the offer reaches the host.
  bool candidatesBeforeOffer = false;
  // Drop the host's candidates: only the host's checks towards ours can then connect.
  bool ignoreHostCandidates = false;
};

class ScriptedViewer {
 public:
  explicit ScriptedViewer(const std::string& url) {
    auto dialed = signal::Client::Dial(url);
    if (dialed) cl = *dialed;
  }

  ~ScriptedViewer() {
    if (cl) cl->Close();
    if (reader_.joinable()) reader_.join();
    if (pc) pc->Close();
  }

  bool ok() const { return cl != nullptr; }

  // The next signalling message of one of the given types; others are skipped.
  std::optional<proto::SignalMsg> expect(std::initializer_list<std::string_view> types) {
    for (;;) {
      auto r = cl->In().recvFor(patience);
      if (!r) return std::nullopt;
      for (auto t : types) {
        if (r.value->Type == t) return *r.value;
      }
    }
  }

  // Sends connect-request and returns the first answer: the host's "challenge" or
  // "connect-response", or the server's "error".
  std::optional<proto::SignalMsg> request(const std::string& hostID, const std::string& name) {
    if (!cl->Send({.Type = "connect-request", .HostID = hostID, .Name = name})) return std::nullopt;
    return expect({"challenge", "connect-response", "error"});
  }

  // Answers a challenge with the key of `password` (Argon2id, as a real viewer does).
  std::optional<proto::SignalMsg> answerChallenge(const proto::SignalMsg& challenge, const std::string& password) {
    auto salt = util::base64Decode(challenge.Salt);
    auto nonce = util::base64Decode(challenge.Nonce);
    EXPECT_TRUE(salt && nonce);
    if (!salt || !nonce) return std::nullopt;
    auto key = access::Verifier(password, *salt);
    EXPECT_TRUE(key);
    if (!key) return std::nullopt;
    auto response = access::Response(*key, *nonce);
    if (!cl->Send({.Type = "challenge-resp", .Response = util::base64Encode(response)})) return std::nullopt;
    return expect({"connect-response"});
  }


  // Peer connection, the five channels, the offer; then the answer and candidates are
  // handled by a reader task. Waits until all five channels are open.
  ::testing::AssertionResult establish(ViewerOptions options = {}) {
    options_ = options;
    auto made = rtc::NewPeer(loopbackICEServers());
    if (!made) return ::testing::AssertionFailure() << made.error().message;
    pc = *made;
    for (auto label : proto::ChannelLabels) {
      auto ch = pc->CreateDataChannel(std::string(label));
      if (!ch) return ::testing::AssertionFailure() << ch.error().message;
      watch(*ch);
    }
    util::Chan<std::string> held(64);
    pc->OnICECandidate([this, &held](std::optional<rtc::CandidateInit> c) {
      auto text = rtc::MarshalCandidate(c);
      if (options_.candidatesBeforeOffer && !offerSent_) {
        if (text) held.trySend(*text);
        else held.close();  // gathering complete
        return;
      }
      if (text) (void)cl->Send({.Type = "candidate", .Candidate = *text});
    });
    auto offer = pc->CreateOffer();
    if (!offer) return ::testing::AssertionFailure() << offer.error().message;
    if (!pc->SetLocalDescription(*offer)) return ::testing::AssertionFailure() << "local description";
    if (options_.candidatesBeforeOffer) {
      // The loopback candidates come at once; the end of gathering waits for the STUN
      // server's timeout, which is not worth waiting for.
      auto r = held.recvFor(patience);
      if (!r) return ::testing::AssertionFailure() << "no candidate gathered";
      do {
        if (!cl->Send({.Type = "candidate", .Candidate = *r.value})) return ::testing::AssertionFailure() << "candidate";
      } while ((r = held.recvFor(std::chrono::milliseconds(300))));
    }
    offerSent_ = true;
    if (!cl->Send({.Type = "offer", .SDP = offer->SDP})) return ::testing::AssertionFailure() << "offer not sent";
    reader_ = std::jthread([this] { read(); });
    for (int i = 0; i < 5; ++i) {
      if (!opened_.recvFor(patience)) return ::testing::AssertionFailure() << "only " << i << " channels opened";
    }
    return ::testing::AssertionSuccess();
  }

  // An ICE restart offer; succeeds once the host's answer with new credentials is applied.
  ::testing::AssertionResult restartICE() {
    auto ufrag = [](const std::optional<rtc::SessionDescription>& d) {
      std::smatch m;
      return d && std::regex_search(d->SDP, m, std::regex("a=ice-ufrag:(\\S+)")) ? m[1].str() : std::string();
    };
    auto before = ufrag(pc->RemoteDescription());
    auto offer = pc->CreateOffer({.ICERestart = true});
    if (!offer) return ::testing::AssertionFailure() << offer.error().message;
    if (!pc->SetLocalDescription(*offer)) return ::testing::AssertionFailure() << "local description";
    if (!cl->Send({.Type = "offer", .SDP = offer->SDP})) return ::testing::AssertionFailure() << "offer not sent";
    for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;) {
      if (ufrag(pc->RemoteDescription()) != before) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionFailure() << "the restart was not answered";
  }

  void send(std::string_view label, std::string_view message) {
    EXPECT_TRUE(channel(label)->Send(message)) << label;
  }

  // The next control message of type `type`; others are skipped.
  std::optional<proto::CtlMsg> expectCtl(std::string_view type) {
    for (;;) {
      auto r = control_.recvFor(patience);
      if (!r) return std::nullopt;
      if (r.value->Type == type) return *r.value;
    }
  }

  // The next message on "video".
  std::optional<std::vector<std::uint8_t>> nextVideo(std::chrono::steady_clock::duration wait = patience) {
    auto r = video_.recvFor(wait);
    if (!r) return std::nullopt;
    return *r.value;
  }

  // Control messages that arrived and were not taken yet.
  std::vector<proto::CtlMsg> drainCtl() {
    std::vector<proto::CtlMsg> out;
    while (auto m = control_.tryRecv()) out.push_back(*m);
    return out;
  }

  // Drops the link on purpose: candidates the host still trickles afterwards have no peer
  // to go to, which is expected rather than a failure.
  void closePeer() {
    peerClosed_ = true;
    pc->Close();
  }

  std::shared_ptr<signal::Client> cl;
  std::shared_ptr<rtc::Peer> pc;
  // Every answer of the host with the offer it answered, in order.
  util::Chan<std::pair<proto::SignalMsg, std::string>> answers{8};

 private:
  std::shared_ptr<rtc::DataChannel> channel(std::string_view label) {
    std::lock_guard lock(mu_);
    return channels_.at(std::string(label));
  }

  void watch(const std::shared_ptr<rtc::DataChannel>& ch) {
    auto label = ch->Label();
    {
      std::lock_guard lock(mu_);
      channels_[label] = ch;
    }
    if (label == proto::label::Control) {
      ch->OnMessage([this](std::span<const std::uint8_t> m) {
        auto decoded = proto::unmarshalCtl(m);
        EXPECT_TRUE(decoded) << "the host sent a control message that does not decode";
        if (decoded) control_.trySend(*decoded);
      });
    }
    if (label == proto::label::Video) {
      ch->OnMessage([this](std::span<const std::uint8_t> m) { video_.trySend(std::vector<std::uint8_t>(m.begin(), m.end())); });
    }
    ch->OnOpen([this] { opened_.trySend(true); });
  }

  void read() {
    for (;;) {
      auto r = cl->In().recv();
      if (!r) return;
      if (r.value->Type == "answer") {
        auto offer = pc->LocalDescription();
        answers.trySend({*r.value, offer ? offer->SDP : std::string()});
        if (!pc->SetRemoteDescription({rtc::SDPType::Answer, r.value->SDP})) ADD_FAILURE() << "answer refused";
        std::vector<std::string> queued;
        {
          std::lock_guard lock(mu_);
          remoteSet_ = true;
          queued.swap(pending_);
        }
        for (const auto& text : queued) EXPECT_TRUE(rtc::AddCandidate(*pc, text));
      } else if (r.value->Type == "candidate" && !options_.ignoreHostCandidates) {
        {
          std::lock_guard lock(mu_);
          if (!remoteSet_) {
            pending_.push_back(r.value->Candidate);
            continue;
          }
        }
        const bool added = rtc::AddCandidate(*pc, r.value->Candidate).has_value();
        EXPECT_TRUE(added || peerClosed_);
      }
    }
  }

  ViewerOptions options_;
  std::atomic<bool> offerSent_ = false;
  std::atomic<bool> peerClosed_ = false;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<rtc::DataChannel>> channels_;
  bool remoteSet_ = false;
  std::vector<std::string> pending_;
  util::Chan<bool> opened_{8};
  util::Chan<proto::CtlMsg> control_{256};
  util::Chan<std::vector<std::uint8_t>> video_{4096};
  std::jthread reader_;
};

}  // namespace velmo::test
