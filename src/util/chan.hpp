#pragma once
// A bounded, closeable queue shared by producer and consumer threads.
//
// trySend never blocks (a full or closed queue refuses the value), so producers on
// latency-sensitive threads can offer work and move on. recv blocks until a value
// arrives, the queue is closed and drained, the deadline passes or the stop token
// fires. Values queued before close() are still delivered.
//
// Waiters are woken while the lock is held: a receiver may destroy the queue as soon as it
// has its value, and a sender that notified after unlocking would then touch a destroyed
// condition variable.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velmo::util {

enum class RecvStatus { value, closed, timeout, stopped };

template <class T>
struct Received {
  RecvStatus status;
  std::optional<T> value;  // set exactly when status == value

  explicit operator bool() const { return status == RecvStatus::value; }
};

template <class T>
class Chan {
 public:
  explicit Chan(std::size_t capacity) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Queues v unless the queue is full or closed; true when queued.
  bool trySend(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    cv_.notify_one();
    return true;
  }

  // Waits for room; false when the queue was closed or the token fired first.
  bool send(T v, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; })) return false;
    if (closed_) return false;
    items_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }

  Received<T> recv(std::stop_token stop = {}) {
    return recvUntil(std::chrono::steady_clock::time_point::max(), std::move(stop));
  }

  Received<T> recvFor(std::chrono::steady_clock::duration timeout, std::stop_token stop = {}) {
    return recvUntil(std::chrono::steady_clock::now() + timeout, std::move(stop));
  }

  Received<T> recvUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return closed_ || !items_.empty(); };
    bool woke = deadline == std::chrono::steady_clock::time_point::max()
                    ? cv_.wait(lock, stop, ready)
                    : cv_.wait_until(lock, stop, deadline, ready);
    if (!items_.empty()) {
      T v = std::move(items_.front());
      items_.pop_front();
      cv_.notify_all();  // a blocked send may now have room
      return {RecvStatus::value, std::move(v)};
    }
    if (closed_) return {RecvStatus::closed, std::nullopt};
    if (!woke && stop.stop_requested()) return {RecvStatus::stopped, std::nullopt};
    return {RecvStatus::timeout, std::nullopt};
  }

  // Takes a value if one is waiting, without blocking.
  std::optional<T> tryRecv() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return v;
  }

  // Idempotent; wakes every waiter.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace velmo::util
