// The bodies of the window's calls: each within its command's limit, all pending ones within
// their joint limit, and counted until their calls are answered.
#include "shell/call_bodies.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

// Each body stays within its command's limit, and the pending bodies together within theirs: two
// calls of the largest size may be pending, a third is refused whatever its own size.
TEST(WindowTransportTest, PendingCallBodiesAreBoundedTogether) {
  constexpr std::size_t kMiB = 1u << 20, kCall = kDefaultCallBodyLimit, kAll = kPendingCallBodiesLimit;
  struct Case {
    std::size_t call_has, call_limit, all_pending, more;
    BodyAdmission expected;
  };
  const Case cases[] = {
      {0, kCall, 0, 64 * 1024, BodyAdmission::take},
      {kCall - 1, kCall, kCall - 1, 1, BodyAdmission::take},
      {kCall, kCall, kCall, 1, BodyAdmission::over_call_limit},
      {0, kMiB, 0, kMiB + 1, BodyAdmission::over_call_limit},
      {kCall - 1, kCall, kAll - 1, 1, BodyAdmission::take},  // the second largest body completes
      {0, kCall, kAll, 1, BodyAdmission::over_pending_limit},  // a third call, with two pending
      {kMiB, kCall, kAll - 1, 2, BodyAdmission::over_pending_limit},
      {0, kMiB, kAll - kMiB / 2, kMiB, BodyAdmission::over_pending_limit},
      {0, SIZE_MAX, SIZE_MAX - 1, 2, BodyAdmission::over_pending_limit},  // no wrap-around
      {SIZE_MAX - 1, SIZE_MAX, 0, 2, BodyAdmission::over_call_limit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admit_body_bytes(c.call_has, c.call_limit, c.all_pending, c.more), c.expected)
        << c.call_has << " of " << c.call_limit << ", " << c.all_pending << " pending, " << c.more << " more";
  }
}

// Reads a body of `bytes` in the scheme's pieces; false when a piece is refused for the pending
// total.
bool read_body(PendingBodies& bodies, PendingBodies::Share& share, std::size_t bytes) {
  for (std::size_t piece = 1u << 16; bytes > 0; bytes -= std::min(bytes, piece)) {
    const auto admission = bodies.take(share, kDefaultCallBodyLimit, std::min(bytes, piece));
    EXPECT_NE(admission, BodyAdmission::over_call_limit);
    if (admission != BodyAdmission::take) return false;
  }
  return true;
}

// Calls take their bodies from one pending total and give them back when they end, as a window's
// calls arrive and end one after another: two of the largest bodies pending refuse a third; once
// one ends, a new one fits; a long run of calls that end in turn is admitted throughout, and the
// total returns to nothing.
TEST(WindowTransportTest, PendingBodiesAreCountedUntilTheirCallsEnd) {
  constexpr std::size_t kLarge = kDefaultCallBodyLimit - 1;
  PendingBodies bodies;
  std::vector<PendingBodies::Share> calls(3);
  ASSERT_TRUE(read_body(bodies, calls[0], kLarge));
  ASSERT_TRUE(read_body(bodies, calls[1], kLarge));
  EXPECT_EQ(bodies.pending(), 2 * kLarge);
  EXPECT_FALSE(read_body(bodies, calls[2], 4));  // a third, small body while two wait
  calls[2].release();
  EXPECT_EQ(bodies.pending(), 2 * kLarge);
  calls[0].release();  // the first call ended
  EXPECT_EQ(bodies.pending(), kLarge);
  EXPECT_TRUE(read_body(bodies, calls[2], kLarge));
  calls[1] = std::move(calls[2]);  // the second call ends; the moved share counts once
  EXPECT_EQ(bodies.pending(), kLarge);
  calls[1] = PendingBodies::Share();
  EXPECT_EQ(bodies.pending(), 0u);
  for (int i = 0; i < 40; ++i) {
    PendingBodies::Share call;
    ASSERT_TRUE(read_body(bodies, call, kLarge)) << "call " << i << " refused with nothing else pending";
  }
  EXPECT_EQ(bodies.pending(), 0u);
  // A responder holds its call's share until it has answered.
  PendingBodies::Share answered;
  ASSERT_TRUE(read_body(bodies, answered, kLarge));
  std::optional<std::size_t> pending_at_answer;
  Responder responder = responder_holding(std::move(answered), [&](Answer) { pending_at_answer = bodies.pending(); });
  EXPECT_EQ(bodies.pending(), kLarge);
  responder.answer(Answer::ok("null"));
  EXPECT_EQ(pending_at_answer, 0u);
  {
    PendingBodies::Share dropped;
    ASSERT_TRUE(read_body(bodies, dropped, kLarge));
    Responder unanswered = responder_holding(std::move(dropped), [](Answer) {});
  }
  EXPECT_EQ(bodies.pending(), 0u);
}

}  // namespace
}  // namespace avno::shell
