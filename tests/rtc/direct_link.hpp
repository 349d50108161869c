#pragma once
// Two peers of this process wired to each other without a signalling server: the offerer's
// descriptions and candidates are handed straight to the answerer and back. Candidates
// that arrive before the remote description are kept and added right after it, as the
// host and the viewer do.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/peer.hpp"

namespace velmo::test {

// Tests and benchmarks on one machine gather candidates on loopback only; the STUN server
// named here does not exist, so nothing leaves the machine.
inline std::vector<proto::ICEServer> loopbackICEServers() { return {{{"stun:127.0.0.1:9"}, "", ""}}; }

// Small enough that a test overflows a channel's incoming queue quickly, far above what any
// test leaves waiting for a handler.
inline constexpr std::size_t kTestIncomingLimit = 8 * 1024 * 1024;

inline void useLoopbackOnly() { rtc::ConfigureFactory({.LoopbackOnly = true, .MaxIncomingBytes = kTestIncomingLimit}); }

class DirectSide {
 public:
  explicit DirectSide(std::shared_ptr<rtc::Peer> pc) : pc(std::move(pc)) {}

  // A candidate text from the other side.
  void deliver(const std::string& text) {
    std::shared_ptr<rtc::Peer> peer;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (!remoteSet_) {
        pending_.push_back(text);
        return;
      }
      peer = pc;
    }
    auto added = rtc::AddCandidate(*peer, text);
    EXPECT_TRUE(added) << text << ": " << (added ? "" : added.error().message);
  }

  // Stops taking candidates and hands over the peer.
  std::shared_ptr<rtc::Peer> close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    return std::move(pc);
  }

  util::Status setRemote(const rtc::SessionDescription& d) {
    if (auto ok = pc->SetRemoteDescription(d); !ok) return ok;
    std::vector<std::string> queued;
    {
      std::lock_guard lock(mu_);
      remoteSet_ = true;
      queued.swap(pending_);
    }
    for (const auto& text : queued) {
      auto added = rtc::AddCandidate(*pc, text);
      EXPECT_TRUE(added) << text << ": " << (added ? "" : added.error().message);
    }
    return {};
  }

  std::size_t pendingCount() {
    std::lock_guard lock(mu_);
    return pending_.size();
  }

  std::shared_ptr<rtc::Peer> pc;

 private:
  std::mutex mu_;
  bool remoteSet_ = false;
  bool closed_ = false;
  std::vector<std::string> pending_;
};

struct DirectLink {
  DirectSide offerer;
  DirectSide answerer;
  std::vector<std::string> offererCandidates;  // what the offerer sent, in order

  DirectLink(std::shared_ptr<rtc::Peer> a, std::shared_ptr<rtc::Peer> b) : offerer(std::move(a)), answerer(std::move(b)) {
    offerer.pc->OnICECandidate([this](std::optional<rtc::CandidateInit> c) {
      if (auto text = rtc::MarshalCandidate(c)) answerer.deliver(*text);
    });
    answerer.pc->OnICECandidate([this](std::optional<rtc::CandidateInit> c) {
      if (auto text = rtc::MarshalCandidate(c)) offerer.deliver(*text);
    });
  }

  // Each peer's handlers call into the other side: both stop taking candidates first, then
  // each peer is dropped, which waits for its handlers to finish.
  ~DirectLink() {
    auto a = offerer.close();
    auto b = answerer.close();
    a.reset();
    b.reset();
  }

  // One offer/answer round; the offerer's channels must exist already.
  util::Status negotiate(rtc::OfferOptions options = {}) {
    auto offer = offerer.pc->CreateOffer(options);
    if (!offer) return util::fail(offer.error());
    if (auto ok = offerer.pc->SetLocalDescription(*offer); !ok) return ok;
    if (auto ok = answerer.setRemote(*offer); !ok) return ok;
    auto answer = answerer.pc->CreateAnswer();
    if (!answer) return util::fail(answer.error());
    if (auto ok = answerer.pc->SetLocalDescription(*answer); !ok) return ok;
    return offerer.setRemote(*answer);
  }
};

}  // namespace velmo::test
