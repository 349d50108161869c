#pragma once
// Clipboard synchronisation of one session side (the host session or the viewer connection):
// the synchroniser made on the first grant, its polling task, and the permission check on
// what arrives from the peer. Both sides hold one and call it from their own hooks.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>

#include "clip/clipboard.hpp"
#include "clip/syncer.hpp"

namespace velmo::clip {

// The send function for a data channel (anything with Send(bytes) returning a status);
// empty when there is no channel.
template <class Ch>
Syncer::SendFn sendOver(std::shared_ptr<Ch> ch) {
  if (!ch) return {};
  return [ch = std::move(ch)](std::span<const std::uint8_t> payload) { return bool(ch->Send(payload)); };
}

class SessionSync {
 public:
  SessionSync() = default;
  // Stops and waits for the polling task.
  ~SessionSync();
  SessionSync(const SessionSync&) = delete;
  SessionSync& operator=(const SessionSync&) = delete;

  // Starts or stops synchronisation to match the permission. The synchroniser is made on
  // the first grant that comes with a send function, with `cb` (empty: the system
  // clipboard); later calls keep it, and with it the last content seen. The polling task
  // also stops when `session` is stopped, and is not started once it is.
  void apply(bool granted, std::shared_ptr<Clipboard> cb, Syncer::SendFn send, std::stop_token session);

  // A payload from the peer; ignored without the permission or before a synchroniser exists.
  void onClip(bool granted, std::span<const std::uint8_t> payload);

  // Stops the polling task, if it runs, and waits for it.
  void stop();

 private:
  std::mutex mu_;  // guards the fields below
  std::shared_ptr<Syncer> syncer_;
  std::jthread task_;  // joinable from the start of the polling task until stop
};

}  // namespace velmo::clip
