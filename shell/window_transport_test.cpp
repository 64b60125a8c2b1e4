// The window transport's pure pieces: which addresses are our own origin, which capture
// requests may reach the application, the paths of a dropped uri-list, and the pages'
// content-security policy.
#include "shell/window_transport.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

TEST(WindowTransportTest, OwnOrigin) {
  // The bare origin, its root and a deeper address with a query all count, so a match rests on
  // scheme and host, whatever path follows.
  for (const char* own : {"avno://localhost", "avno://localhost/", "avno://localhost/chat?session=1"}) {
    EXPECT_TRUE(is_own_origin_uri(own)) << own;
  }
  // Near misses: a host that merely begins with "localhost" shows that a plain prefix test would
  // be too loose, and "avno:/localhost/" has one slash, so it names no host.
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
  // A mixed request is refused whole, not cut down to its audio part, and one that asks for
  // nothing is refused too.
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

TEST(WindowTransportTest, DroppedUriList) {
  const auto paths = paths_from_uri_list(
      "# a comment\r\nfile:///home/ann/My%20Pictures/cat.png\r\nhttps://example.org/x.png\r\n"
      "file:///tmp/%C3%A9t%C3%A9.txt\n\nfile://remotehost/etc/passwd\n");
  // ASSERT ends the test here on a wrong count, so the indexing below never reads past the vector.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/home/ann/My Pictures/cat.png");
  // %C3%A9 becomes the two raw UTF-8 bytes. In the literal, a hex digit right after \xa9 would be
  // read as part of the escape.
  EXPECT_EQ(paths[1], "/tmp/\xc3\xa9t\xc3\xa9.txt");
}

TEST(WindowTransportTest, PagePolicy) {
  const auto csp = page_content_security_policy();
  // A closing semicolon pins the end of a source list: adding "https:" after "data:" would fail
  // the test. The two parts without one still match if more sources follow.
  for (const char* part : {"script-src 'self' avno://localhost;", "style-src 'self' 'unsafe-inline';", "img-src 'self' blob: data:;",
                           "object-src 'none'", "frame-ancestors 'self'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
  // This searches the whole policy as text, so 'wasm-unsafe-eval' in any directive would fail as
  // well.
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

}  // namespace
}  // namespace avno::shell
