#pragma once
// An unbounded channel between two threads. Sending never waits; either
// end can close it, after which the other end sees it closed (a receiver
// still gets what was sent before).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace zorv {

template <typename T>
class Channel {
 public:
  // Queues the value; false when the receiving end has gone.
  bool send(T value) {
    std::lock_guard lock(mu_);
    if (receiver_closed_) return false;
    queue_.push_back(std::move(value));
    cv_.notify_one();
    return true;
  }
  // The next value without waiting; none when empty.
  std::optional<T> try_receive() {
    std::lock_guard lock(mu_);
    return pop_locked();
  }
  // Waits up to `timeout` for a value.
  std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || sender_closed_; });
    return pop_locked();
  }
  void close_sender() {
    std::lock_guard lock(mu_);
    sender_closed_ = true;
    cv_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mu_);
    receiver_closed_ = true;
  }
  // Closed for receiving: the sender has gone and nothing is left.
  bool drained() const {
    std::lock_guard lock(mu_);
    return sender_closed_ && queue_.empty();
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace zorv
