#pragma once
// Sending files from one session side (the host session or the viewer connection): the
// checks before a transfer, one transfer at a time, each on a task of its own.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "filexfer/send.hpp"

namespace velmo::filexfer {

// Errors given to `done` before a transfer starts.
inline constexpr const char* kNotPermitted = "право на передачу файлов не выдано";
inline constexpr const char* kNoChannel = "канал файлов не готов";
inline constexpr const char* kBusy = "передача уже идёт";

// A data channel (anything with Send(bytes) returning a status and BufferedAmount()) as a
// transfer's Channel; nothing when there is no channel.
template <class Ch>
std::shared_ptr<Channel> channelOver(std::shared_ptr<Ch> ch) {
  struct Over : Channel {
    explicit Over(std::shared_ptr<Ch> c) : ch(std::move(c)) {}
    bool send(std::span<const std::uint8_t> m) override { return bool(ch->Send(m)); }
    std::uint64_t bufferedAmount() override { return ch->BufferedAmount(); }
    std::shared_ptr<Ch> ch;
  };
  if (!ch) return nullptr;
  return std::make_shared<Over>(std::move(ch));
}

class Outgoing {
 public:
  Outgoing() = default;
  // Stops a transfer still running and waits for it (unless called from its own `done`).
  ~Outgoing();
  Outgoing(const Outgoing&) = delete;
  Outgoing& operator=(const Outgoing&) = delete;

  // Checks, in this order, the permission, the channel and that no transfer runs, and
  // reports a failed check through `done` before returning. Otherwise starts the transfer
  // on a task of its own and returns at once; it stops early when `session` is stopped or
  // the user stops it through `cancel`.
  // The side counts as idle again before `done` runs, so `done` may start the next file.
  void start(bool granted, std::shared_ptr<Channel> channel, std::stop_token session, std::filesystem::path path,
             SendProgress progress, SendDone done, std::stop_token cancel = {});

 private:
  struct Task {
    std::thread thread;
    std::stop_source stop;
    std::shared_ptr<std::atomic<bool>> over;  // set as the thread's last act
  };

  // Joins the tasks that are over; the caller holds mu_.
  void reapLocked();

  const std::shared_ptr<std::atomic<bool>> sending_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu_;  // guards tasks_
  std::vector<Task> tasks_;
};

}  // namespace velmo::filexfer
