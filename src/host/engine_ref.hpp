#pragma once
// How sessions and consent requests reach their engine. A consent answer may come long after
// the request, and a session's link events keep arriving after it has ended; both go through
// this reference, which the engine's destructor cuts (waiting for calls already under way),
// so that nothing reaches an engine that is gone.

#include <condition_variable>
#include <mutex>

namespace velmo::host {

class Engine;

class EngineRef {
 public:
  explicit EngineRef(Engine* engine) : engine_(engine) {}

  // Calls f(engine) while the engine exists; false when it is gone.
  template <class F>
  bool with(F&& f) {
    Engine* engine;
    {
      std::lock_guard lock(mu_);
      if (!engine_) return false;
      engine = engine_;
      ++users_;
    }
    struct Leave {
      EngineRef& ref;
      ~Leave() {
        std::lock_guard lock(ref.mu_);
        if (--ref.users_ == 0) ref.idle_.notify_all();
      }
    } leave{*this};
    f(*engine);
    return true;
  }

  // Called by the engine's destructor; a callback must not destroy its own engine.
  void cut() {
    std::unique_lock lock(mu_);
    engine_ = nullptr;
    idle_.wait(lock, [&] { return users_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  Engine* engine_;
  int users_ = 0;
};

}  // namespace velmo::host
