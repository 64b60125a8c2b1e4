// The window transport's pure pieces: which addresses are our own origin, which capture
// requests may reach the application, the paths of a dropped uri-list, and the pages'
// content-security policy.
#include "shell/window_transport.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

TEST(WindowTransportTest, OwnOrigin) {
  for (const char* own : {"avno://localhost", "avno://localhost/", "avno://localhost/chat?session=1"}) {
    EXPECT_TRUE(is_own_origin_uri(own)) << own;
  }
  for (const char* other : {"avno://localhost.evil/", "avno://other/", "https://localhost/", "about:blank",
                            "file:///index.html", "avno:/localhost/", ""}) {
    EXPECT_FALSE(is_own_origin_uri(other)) << other;
  }
}

TEST(WindowTransportTest, CallsNeedOurPageAndOurStatedOrigin) {
  struct Case {
    const char* page;
    const char* origin;
    const char* referer;
    bool allowed;
  };
  const Case cases[] = {
      {"avno://localhost/chat", "avno://localhost", nullptr, true},
      {"avno://localhost/chat", nullptr, "avno://localhost/index.html", true},  // WebKit's same-origin calls
      {"avno://localhost/chat", nullptr, nullptr, false},                       // states nothing
      {"avno://localhost/chat", nullptr, "https://evil.example/", false},
      {"avno://localhost/chat", nullptr, "avno://localhost.evil/", false},
      {"avno://localhost/", "null", "avno://localhost/sub/index.html", false},  // a sandboxed frame
      {"avno://localhost/", "avno://localhost/", nullptr, false},
      {"avno://localhost/", "https://evil.example", "avno://localhost/", false},
      {"https://evil.example/", "avno://localhost", "avno://localhost/", false},
      {nullptr, "avno://localhost", "avno://localhost/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_origin_allowed(c.page, c.origin, c.referer), c.allowed)
        << (c.page ? c.page : "no page") << " " << (c.origin ? c.origin : "no Origin") << " " << (c.referer ? c.referer : "no Referer");
  }
}

TEST(WindowTransportTest, OnlyTheOwnOriginsMicrophoneReachesTheHook) {
  struct Case {
    MediaRequest request;
    bool asks;
  };
  const Case cases[] = {
      {{"avno://localhost/chat", true, false, false}, true},
      {{"avno://localhost/chat", true, true, false}, false},
      {{"avno://localhost/chat", false, true, false}, false},
      {{"avno://localhost/chat", false, false, true}, false},
      {{"avno://localhost/chat", true, false, true}, false},
      {{"avno://localhost/chat", false, false, false}, false},
      {{"https://example.org/", true, false, false}, false},
      {{"avno://localhost.evil/", true, false, false}, false},
      {{"", true, false, false}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_microphone_only_request(c.request), c.asks)
        << c.request.page_uri << " audio=" << c.request.audio << " video=" << c.request.video << " display=" << c.request.display;
  }
}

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

TEST(WindowTransportTest, DroppedUriList) {
  const auto paths = paths_from_uri_list(
      "# a comment\r\nfile:///home/ann/My%20Pictures/cat.png\r\nhttps://example.org/x.png\r\n"
      "file:///tmp/%C3%A9t%C3%A9.txt\n\nfile://remotehost/etc/passwd\n");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/home/ann/My Pictures/cat.png");
  EXPECT_EQ(paths[1], "/tmp/\xc3\xa9t\xc3\xa9.txt");
}

TEST(WindowTransportTest, PagePolicy) {
  const auto csp = page_content_security_policy();
  for (const char* part : {"script-src 'self' avno://localhost;", "style-src 'self' 'unsafe-inline';", "img-src 'self' blob: data:;",
                           "object-src 'none'", "frame-ancestors 'self'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

}  // namespace
}  // namespace avno::shell
