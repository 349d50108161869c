/*
 * Runs each transfer on its own std::thread and tracks it in tasks_. A shared sending_ flag admits
 * one transfer at a time, and the thread clears it before calling done. A finished thread sets
 * `over`; the next start joins it, or the destructor does.
 */
#include "filexfer/outgoing.hpp"

namespace velmo::filexfer {

Outgoing::~Outgoing() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    // The tasks are taken out under the lock and joined after it is released, so a done that calls
    // start during the join can still take mu_.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    t.stop.request_stop();
    // A thread cannot join itself, so a task that destroys its owner from inside done is detached
    // instead.
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();  // `done` let go of the owner; the task touches nothing of it and returns
    } else {
      t.thread.join();
    }
  }
}

void Outgoing::start(bool granted, std::shared_ptr<Channel> channel, std::stop_token session,
                     std::filesystem::path path, SendProgress progress, SendDone done, std::stop_token cancel) {
  if (!granted) return done(util::fail(kNotPermitted));
  if (!channel) return done(util::fail(kNoChannel));
  // exchange sets the flag and returns its previous value, so of two concurrent callers only one
  // sees false and goes on.
  if (sending_->exchange(true)) return done(util::fail(kBusy));

  std::lock_guard lock(mu_);
  reapLocked();
  Task t{.stop = {}, .over = std::make_shared<std::atomic<bool>>(false)};
  t.thread = std::thread([sending = sending_, over = t.over, stop = t.stop, session = std::move(session),
                          cancel = std::move(cancel),
                          channel = std::move(channel), path = std::move(path), progress = std::move(progress),
                          done = std::move(done)]() mutable {
    {
      // Both the session's stop and the user's cancel forward into the task's own stop source, so
      // Send watches a single token; both callbacks are gone before over is set.
      std::stop_callback bySession(session, [&] { stop.request_stop(); });
      std::stop_callback byUser(cancel, [&] { stop.request_stop(); });
      Send(stop.get_token(), *channel, path, progress, [&](util::Status result) {
        // Clearing the flag before done lets done start the next file.
        sending->store(false);
        done(std::move(result));
      });
    }
    over->store(true);
  });
  tasks_.push_back(std::move(t));
}

void Outgoing::reapLocked() {
  std::erase_if(tasks_, [](Task& t) {
    if (!t.over->load()) return false;
    t.thread.join();
    return true;
  });
}

}  // namespace velmo::filexfer
