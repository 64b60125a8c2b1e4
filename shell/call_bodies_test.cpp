// The bodies of the window's calls: each within its command's limit, all pending ones within
// their joint limit, and counted until their calls are answered.
#include "shell/call_bodies.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

std::vector<std::uint8_t> text_body(std::string_view text) { return {text.begin(), text.end()}; }

// `[0,0,…]` of at most `bytes` bytes.
std::string zeros_text(std::size_t bytes) {
  std::string text = "[0";
  while (text.size() + 3 <= bytes) text += ",0";
  return text += "]";
}

// A call counts what it holds: its body's text while it is read, then the value parsed from it,
// which its command keeps until the call is answered. Small values hold many times their text,
// so a body of them that fits the joint limit as text is refused when its value would not fit
// beside the calls already pending; a body of one long string, or of spaces around its
// arguments, counts about what its value holds.
TEST(WindowTransportTest, ParsedBodiesCountWhatTheirValuesHold) {
  constexpr std::size_t kMiB = 1u << 20, kStep = 64u << 10;
  PendingBodies bodies;
  PendingBodies::Share queued;  // a generation waiting for the model
  ASSERT_TRUE(read_body(bodies, queued, kDefaultCallBodyLimit - 1));
  const std::size_t held = bodies.pending();
  // 8 MiB of [0,0,…]: 72 MiB as text beside the queued call, about 160 MiB once parsed.
  {
    auto zeros = text_body(zeros_text(8 * kMiB));
    PendingBodies::Share share;
    ASSERT_TRUE(read_body(bodies, share, zeros.size()));
    auto parsed = parse_counted_body(bodies, share, std::move(zeros));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, json::ErrorCode::too_large);
    EXPECT_EQ(share.size(), 0u);
    EXPECT_EQ(bodies.pending(), held);
  }
  queued.release();
  // The largest body of [0,0,…] alone would hold 1.25 GiB: refused once the text and what was
  // read of the value reach the joint limit.
  {
    auto zeros = text_body(zeros_text(kDefaultCallBodyLimit - 1));
    PendingBodies::Share share;
    ASSERT_TRUE(read_body(bodies, share, zeros.size()));
    auto parsed = parse_counted_body(bodies, share, std::move(zeros));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, json::ErrorCode::too_large);
    EXPECT_EQ(bodies.pending(), 0u);
  }
  // Values that fit count what they hold, within a step, and no longer their text.
  struct Case {
    std::string text;
    std::size_t least, most;
  };
  const std::string args = R"({"request":{"messages":[{"role":"user","content":"hi"}]}})";
  const Case cases[] = {
      {R"({"padding":")" + std::string(40 * kMiB, 'x') + R"("})", 40 * kMiB, 40 * kMiB + 2 * kStep},
      {args + std::string(60 * kMiB, ' '), 1, kStep},
      {zeros_text(kMiB), (kMiB / 2 - 1) * sizeof(json::Value), kMiB / 2 * sizeof(json::Value) + 2 * kStep},
  };
  for (const auto& c : cases) {
    PendingBodies::Share share;
    ASSERT_TRUE(read_body(bodies, share, c.text.size()));
    auto parsed = parse_counted_body(bodies, share, text_body(c.text));
    ASSERT_TRUE(parsed) << c.text.substr(0, 20);
    EXPECT_GE(share.size(), c.least) << c.text.substr(0, 20);
    EXPECT_LE(share.size(), c.most) << c.text.substr(0, 20);
    EXPECT_EQ(bodies.pending(), share.size());
  }
  EXPECT_EQ(bodies.pending(), 0u);
  // Not JSON: refused as such, its text released.
  PendingBodies::Share share;
  ASSERT_TRUE(read_body(bodies, share, 5));
  auto parsed = parse_counted_body(bodies, share, text_body("[1 2]"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), "expected `,` or `]` at line 1 column 4");
  EXPECT_EQ(bodies.pending(), 0u);
}

}  // namespace
}  // namespace avno::shell
