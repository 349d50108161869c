#pragma once
// What the data-channel benchmarks share: the shape of their transfers, a fatal error, and a
// peer whose remote candidates wait for its remote description, as the host's and the
// viewer's do.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/peer.hpp"

namespace velmo::bench {

// Transfers go in 16 KiB messages with the sender keeping at most 2 MiB buffered, as file
// transfers do.
constexpr std::size_t kMessageSize = 16 * 1024;
constexpr std::uint64_t kBufferLimit = 2 * 1024 * 1024;

// A benchmark that cannot go on has no figure to print.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::_Exit(1);
}

struct PeerSide {
  std::shared_ptr<rtc::Peer> pc;

  // A candidate from the other side: added now, or kept until the remote description is set.
  void candidate(const std::string& text) {
    {
      std::lock_guard lock(mu_);
      if (!remoteSet_) {
        pending_.push_back(text);
        return;
      }
    }
    (void)rtc::AddCandidate(*pc, text);
  }

  void setRemote(const rtc::SessionDescription& d) {
    if (!pc->SetRemoteDescription(d)) die("remote description refused");
    std::vector<std::string> queued;
    {
      std::lock_guard lock(mu_);
      remoteSet_ = true;
      queued.swap(pending_);
    }
    for (const auto& t : queued) (void)rtc::AddCandidate(*pc, t);
  }

 private:
  std::mutex mu_;
  bool remoteSet_ = false;
  std::vector<std::string> pending_;
};

}  // namespace velmo::bench
