// The bytes of the window's call bodies, counted together from the first byte read until the
// call is answered. A body handed to its command still counts while the command waits (for the
// model's permit, say) or runs, so that calls queued behind a long one cannot exhaust memory
// however many arrive one after another. Any thread: bodies are read on the event loop, answers
// come from the command's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/json/error.h"

#include "shell/app.h"
#include "shell/invocation.h"

namespace avno::shell {

// The most bytes the pending calls' bodies may hold together: two of the largest bodies fit.
inline constexpr std::size_t kPendingCallBodiesLimit = 2 * kDefaultCallBodyLimit;

// Whether a call whose body holds `call_has` bytes (of at most `call_limit`) may take `more`,
// while the bodies of all pending calls, this one's included, hold `all_pending` bytes.
enum class BodyAdmission { take, over_call_limit, over_pending_limit };
BodyAdmission admit_body_bytes(std::size_t call_has, std::size_t call_limit, std::size_t all_pending, std::size_t more);

// Own synchronisation: the total is guarded by its mutex, shared with the shares taken from it,
// which may outlive this.
class PendingBodies {
  struct Total {
    std::mutex mutex;
    std::size_t bytes = 0;  // guarded by mutex
  };

 public:
  // One call's bytes: they count until the share is released or dropped.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { release(); }
    std::size_t size() const { return bytes_; }
    // The call was refused or has ended: its bytes no longer count.
    void release();

   private:
    friend class PendingBodies;
    std::shared_ptr<Total> total_;
    std::size_t bytes_ = 0;
  };

  // Adds `more` bytes to `share` (a call of at most `call_limit` bytes) when both limits allow.
  BodyAdmission take(Share& share, std::size_t call_limit, std::size_t more);
  std::size_t pending() const;

 private:
  std::shared_ptr<Total> total_ = std::make_shared<Total>();
};

// Reads a complete JSON body held by `share` (its text's bytes) into its value. What the value
// holds is taken from the same total as it is read, within the joint limit alone; once read, the
// text is dropped and `share` counts the value instead. A value that would pass the joint limit
// fails with ErrorCode::too_large, its bytes and the text's released: a body of small values is
// many times larger parsed than as text, and its call keeps the value until it is answered.
json::Result<json::Value> parse_counted_body(PendingBodies& bodies, PendingBodies::Share& share,
                                             std::vector<std::uint8_t> text);

// A responder that answers through `send` and releases `share` once the call is answered (or
// dropped unanswered): the body counts as long as its command runs.
Responder responder_holding(PendingBodies::Share share, std::function<void(Answer)> send);

}  // namespace avno::shell
