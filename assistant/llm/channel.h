// First-in first-out channels between threads, unbounded, with counted senders and one receiver.
//
// `receive` blocks until an item arrives, or reports the channel closed once every sender is gone
// and nothing is left. `send` to a channel whose receiver is gone fails and hands the item back.
// A receiver that goes away drops the items still queued. Own synchronisation; every member may
// be called from any thread. A one-message reply channel is a channel with one send.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace avno::llm {

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;   // guarded by mutex
  size_t senders = 1;    // guarded by mutex
  bool receiver = true;  // guarded by mutex
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->ready.notify_all();
  }

  // Queues `item`; when the receiver is gone, returns it instead.
  std::optional<T> send(T item) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->receiver) return std::optional<T>(std::move(item));
    shared_->items.push_back(std::move(item));
    shared_->ready.notify_one();
    return std::nullopt;
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver() { close(); }

  // The next item, or none once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [this] { return !shared_->items.empty() || shared_->senders == 0; });
    if (shared_->items.empty()) return std::nullopt;
    T item = std::move(shared_->items.front());
    shared_->items.pop_front();
    return item;
  }

  // Refuses later sends and drops what is queued (outside the lock: dropping a job may close
  // other channels).
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver = false;
      dropped.swap(shared_->items);
    }
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A new channel: its one sender (copy it for more) and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace avno::llm
