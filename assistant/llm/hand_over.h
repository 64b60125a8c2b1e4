// A hand-over channel (capacity 0): `send` waits until the receiver has taken the item, so at
// most one item is in flight. One sender, one receiver; each side notices when the other is gone.
// Own synchronisation.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace avno::llm {

namespace hand_over_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> slot;  // guarded by mutex
  bool sender = true;     // guarded by mutex
  bool receiver = true;   // guarded by mutex
};
}  // namespace hand_over_detail

template <class T>
class HandOverSender {
 public:
  explicit HandOverSender(std::shared_ptr<hand_over_detail::Shared<T>> s) : shared_(std::move(s)) {}
  HandOverSender(HandOverSender&&) noexcept = default;
  HandOverSender& operator=(HandOverSender&&) = delete;
  ~HandOverSender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->sender = false;
    shared_->changed.notify_all();
  }

  // Leaves `item` for the receiver without waiting for it to be taken: for a sender that next
  // waits for the receiver's own reply, which shows the item was taken, so the wait for the
  // hand-over itself would only add a second wake-up per item. The previous item must have been
  // taken (at most one is in flight). False when the receiver is gone.
  bool post(T item) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver) return false;
    shared_->slot = std::move(item);
    shared_->changed.notify_all();
    return true;
  }

  // True once the receiver took `item`; false when the receiver is (or went) away.
  bool send(T item) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->receiver) return false;
    shared_->slot = std::move(item);
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [this] { return !shared_->slot || !shared_->receiver; });
    if (shared_->slot) {
      shared_->slot.reset();
      return false;
    }
    return true;
  }

 private:
  std::shared_ptr<hand_over_detail::Shared<T>> shared_;
};

template <class T>
class HandOverReceiver {
 public:
  explicit HandOverReceiver(std::shared_ptr<hand_over_detail::Shared<T>> s)
      : shared_(std::move(s)) {}
  HandOverReceiver(HandOverReceiver&&) noexcept = default;
  HandOverReceiver& operator=(HandOverReceiver&&) = delete;
  ~HandOverReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver = false;
    shared_->changed.notify_all();
  }

  // The next item, or none once the sender is gone.
  std::optional<T> receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [this] { return shared_->slot || !shared_->sender; });
    if (!shared_->slot) return std::nullopt;
    std::optional<T> item = std::move(shared_->slot);
    shared_->slot.reset();
    shared_->changed.notify_all();
    return item;
  }

 private:
  std::shared_ptr<hand_over_detail::Shared<T>> shared_;
};

template <class T>
std::pair<HandOverSender<T>, HandOverReceiver<T>> make_hand_over() {
  auto shared = std::make_shared<hand_over_detail::Shared<T>>();
  return {HandOverSender<T>(shared), HandOverReceiver<T>(shared)};
}

}  // namespace avno::llm
