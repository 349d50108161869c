/*
 * Holds one session side's synchroniser and polling thread under mu_. The thread stops when either
 * its owner resets it or the session stops. Incoming payloads are applied outside the lock.
 */
#include "clip/session_sync.hpp"

namespace velmo::clip {

SessionSync::~SessionSync() { stop(); }

void SessionSync::apply(bool granted, std::shared_ptr<Clipboard> cb, Syncer::SendFn send, std::stop_token session) {
  std::lock_guard lock(mu_);
  if (!granted) {
    // The task only polls and sends; it never takes mu_, so it can be waited for here.
    task_ = {};
    return;
  }
  if (!syncer_ && send) syncer_ = std::make_shared<Syncer>(cb ? std::move(cb) : Real(), std::move(send));
  if (!syncer_ || task_.joinable() || session.stop_requested()) return;
  task_ = std::jthread([syncer = syncer_, session](std::stop_token own) {
    std::stop_source either;
    std::stop_callback byOwner(own, [&] { either.request_stop(); });
    std::stop_callback bySession(session, [&] { either.request_stop(); });
    syncer->Run(either.get_token());
  });
}

void SessionSync::onClip(bool granted, std::span<const std::uint8_t> payload) {
  if (!granted) return;
  std::shared_ptr<Syncer> syncer;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock, so a slow clipboard write does not hold mu_.
    syncer = syncer_;
  }
  if (syncer) syncer->Apply(payload);
}

void SessionSync::stop() {
  std::lock_guard lock(mu_);
  // Assigning an empty jthread requests stop on the running one and joins it.
  task_ = {};
}

}  // namespace velmo::clip
