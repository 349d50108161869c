#include "clip/syncer.hpp"

#include <openssl/sha.h>

#include <chrono>
#include <condition_variable>
#include <string_view>
#include <utility>

#include "clip/payload.hpp"
#include "util/log.hpp"

namespace velmo::clip {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(700);
}

Syncer::Syncer(std::shared_ptr<Clipboard> cb, SendFn send) : cb_(std::move(cb)), send_(std::move(send)) {}

bool Syncer::remember(std::span<const std::uint8_t> payload) {
  Digest digest;
  SHA256(payload.data(), payload.size(), digest.data());
  std::lock_guard lock(mu_);
  bool same = have_ && last_ == digest;
  last_ = digest;
  have_ = true;
  return same;
}

void Syncer::Run(std::stop_token stop) {
  if (Content c = cb_->Read(); c.ok) remember(encodePayload(c));

  std::mutex m;
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now() + kPollInterval;
  for (;;) {
    {
      std::unique_lock lock(m);
      if (wake.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) return;
    }
    pollOnce();
    // Like a ticker: a slow poll skips the ticks it missed instead of polling back to back.
    auto now = std::chrono::steady_clock::now();
    do next += kPollInterval;
    while (next <= now);
  }
}

void Syncer::pollOnce() {
  Content c = cb_->Read();
  if (!c.ok) return;
  std::vector<std::uint8_t> payload = encodePayload(c);
  if (remember(payload)) return;
  if (payload.size() > kMaxPayload) {
    // The data channel refuses a message this large (and stays open). The content stays
    // remembered, so it is reported once and not offered again.
    util::logf("[clip] clipboard content of {} bytes is over the {}-byte message limit, not sent",
               payload.size(), kMaxPayload);
    return;
  }
  if (send_) send_(payload);
}

void Syncer::Apply(std::span<const std::uint8_t> payload) {
  auto decoded = decodePayload(payload);
  if (!decoded) return;
  remember(payload);
  if (decoded->kind == Kind::text) {
    std::string_view text(reinterpret_cast<const char*>(decoded->body.data()), decoded->body.size());
    if (!text.empty()) cb_->Write(text, {});
  } else if (!decoded->body.empty()) {
    cb_->Write({}, decoded->body);
  }
}

}  // namespace velmo::clip
