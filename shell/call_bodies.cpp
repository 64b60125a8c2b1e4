/*
 * Keeps count of the memory that pending call bodies hold, against a limit per call and one for
 * all calls together. A Share records what one call has taken from the common total and gives it
 * back on release; parsing swaps the text's share for the value's, and the responder holds a share
 * until the answer.
 */
#include "shell/call_bodies.h"

#include <limits>
#include <string_view>

#include "libs/json/reader.h"

namespace avno::shell {

// Subtracts instead of adding, so that huge sizes cannot wrap round: with a limit of 10, 7 held
// and 4 more, 7 > 10 - 4 refuses.
BodyAdmission admit_body_bytes(std::size_t call_has, std::size_t call_limit, std::size_t all_pending, std::size_t more) {
  if (more > call_limit || call_has > call_limit - more) return BodyAdmission::over_call_limit;
  if (more > kPendingCallBodiesLimit || all_pending > kPendingCallBodiesLimit - more) return BodyAdmission::over_pending_limit;
  return BodyAdmission::take;
}

PendingBodies::Share::Share(Share&& other) noexcept
    : total_(std::move(other.total_)), bytes_(std::exchange(other.bytes_, 0)) {}

PendingBodies::Share& PendingBodies::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    release();
    total_ = std::move(other.total_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

// Leaves the share empty, so a second call does nothing.
void PendingBodies::Share::release() {
  if (total_ && bytes_ != 0) {
    std::lock_guard guard(total_->mutex);
    total_->bytes -= bytes_;
  }
  bytes_ = 0;
  total_.reset();
}

BodyAdmission PendingBodies::take(Share& share, std::size_t call_limit, std::size_t more) {
  // Check and update happen under one lock, so two calls cannot both claim the last free bytes.
  std::lock_guard guard(total_->mutex);
  const auto admission = admit_body_bytes(share.bytes_, call_limit, total_->bytes, more);
  if (admission != BodyAdmission::take) return admission;
  share.total_ = total_;
  share.bytes_ += more;
  total_->bytes += more;
  return admission;
}

std::size_t PendingBodies::pending() const {
  std::lock_guard guard(total_->mutex);
  return total_->bytes;
}

json::Result<json::Value> parse_counted_body(PendingBodies& bodies, PendingBodies::Share& share,
                                             std::vector<std::uint8_t> text) {
  PendingBodies::Share value_share;
  const json::ValueBudget budget{[&](std::size_t more) {
    // The per-call limit is for the text; the value is bound by the common total alone, in which
    // the text still counts while parsing runs.
    return bodies.take(value_share, std::numeric_limits<std::size_t>::max(), more) == BodyAdmission::take;
  }};
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), budget);
  std::vector<std::uint8_t>().swap(text);  // the text is no longer held
  if (!value) {
    share.release();
    return value;
  }
  share = std::move(value_share);  // releases the text's bytes
  return value;
}

Responder responder_holding(PendingBodies::Share share, std::function<void(Answer)> send) {
  // Shared so that the responder's function stays copyable; it is the only holder.
  auto held = std::make_shared<PendingBodies::Share>(std::move(share));
  return Responder([held, send = std::move(send)](Answer answer) {
    // Released before sending, so the bytes are free again by the time the answer goes out.
    held->release();
    send(std::move(answer));
  });
}

}  // namespace avno::shell
