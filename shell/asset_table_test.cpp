// Serving the compiled-in front end: the path rules, the fallbacks, content types, and a
// damaged stream.
#include "shell/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

namespace avno::shell {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Builds a small table from streams compressed at run time. The entries hold views, so streams_
// must keep the bytes alive as long as table_ is used, and the paths are string literals for the
// same reason.
class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/index.html", "<!doctype html><title>index</title>");
    add("/chat.html", "<!doctype html><title>chat</title>");
    add("/404.html", "<!doctype html><title>404</title>");
    add("/sub/index.html", "<!doctype html><title>sub</title>");
    // An empty file still compresses to a non-empty stream, so it is a hit with no bytes and not a
    // miss.
    add("/.nojekyll", "");
    add("/static/app.js", "console.log(1);\r\nconsole.log(2);\n");
    add("/static/style.css", "body{}");
    add("/static/data.json", "{}");
    // The length is given because the content starts with a zero byte; without it the string would
    // end there and be empty.
    add("/static/m.wasm", std::string("\0asm\1\0\0\0", 8));
    add("/static/f.woff2", std::string("wOF2\0\1\0\0", 8));
    add("/images/a b.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    add("/static/blob.bin", std::string("\x01\x02\x03\x04\x05", 5));
    // A stream cut short: the entry exists but does not decode.
    streams_.push_back(streams_[0]);
    // Shortened before the entry takes its view, so that the span covers the cut stream and not
    // the full one.
    streams_.back().resize(streams_.back().size() / 2);
    entries_.push_back({"/broken.js", streams_.back()});
    table_ = AssetTable(entries_, {});
  }
  void add(std::string_view path, const std::string& content) {
    // The encoder's own upper bound plus some slack, so the output fits whatever the content.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    // Holds the buffer's capacity on the way in and the compressed length on the way out.
    size_t size = out.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                                      reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data()));
    out.resize(size);
    streams_.push_back(std::move(out));
    entries_.push_back({path, streams_.back()});
  }
  // A deque leaves earlier elements in place when it grows at the end, so the views in entries_
  // stay valid as files are added.
  std::deque<std::vector<std::uint8_t>> streams_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

// Covers each candidate in turn: "/static/app.js" matches as it stands, "/chat" needs ".html",
// "/sub" needs "/index.html", and "/settings" falls through to the index page. "/CHAT" shows that
// case counts, and "/%zz" that a bad escape is kept and then simply not found.
TEST_F(AssetTableTest, PathRulesAndFallbacks) {
  struct Case {
    std::string_view request;
    std::string_view served;
  };
  const Case cases[] = {
      {"", "/index.html"},         {"/", "/index.html"},           {"/chat", "/chat.html"},
      {"/chat/", "/chat.html"},    {"/chat.html", "/chat.html"},   {"/settings", "/index.html"},
      {"/a/b", "/index.html"},     {"/404.html", "/404.html"},     {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"}, {"/CHAT", "/index.html"},      {"/images/a%20b.svg", "/images/a b.svg"},
      {"/static/app.js", "/static/app.js"}, {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve_asset(table_, c.request).served_path, c.served) << c.request;
  }
  EXPECT_TRUE(serve_asset(table_, "/.nojekyll").body.empty());
  // The mixed line endings must come back byte for byte.
  EXPECT_EQ(serve_asset(table_, "/static/app.js").body, bytes_of("console.log(1);\r\nconsole.log(2);\n"));
}

// The first two requests carry no extension, so their type must come from the table path that
// answers. The wasm type comes from the leading bytes, and the woff2 type from GIO's guess on the
// content, which depends on the MIME database knowing that signature.
TEST_F(AssetTableTest, ContentTypes) {
  struct Case {
    std::string_view request;
    std::string_view type;
  };
  const Case cases[] = {
      {"/", "text/html"},
      {"/chat", "text/html"},
      {"/static/app.js", "text/javascript"},
      {"/static/style.css", "text/css"},
      {"/static/data.json", "application/json"},
      {"/static/m.wasm", "application/wasm"},
      {"/static/f.woff2", "font/woff2"},
      {"/images/a%20b.svg", "image/svg+xml"},
      {"/.nojekyll", "application/octet-stream"},
      // A missing script falls back to the index page, labelled as what it is.
      {"/static/missing.js", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(serve_asset(table_, c.request).content_type, c.type) << c.request;
  EXPECT_TRUE(serve_asset(table_, "/chat").page);
  EXPECT_FALSE(serve_asset(table_, "/static/app.js").page);
}

// "/index.html" is in this table and would answer as a fallback, so the 500 shows that the search
// stops at the damaged entry.
TEST_F(AssetTableTest, DamagedStreamIsAnErrorNotAnotherFile) {
  auto lookup = table_.get("/broken.js");
  EXPECT_FALSE(lookup.bytes);
  EXPECT_EQ(lookup.miss, AssetTable::Miss::undecodable);
  auto served = serve_asset(table_, "/broken.js");
  EXPECT_EQ(served.status, 500);
  EXPECT_EQ(served.served_path, "");
  EXPECT_EQ(table_.get("/nothing").miss, AssetTable::Miss::absent);
}

// With no entries even the last candidate misses. The message names the path without its leading
// slash.
TEST(AssetTableEmptyTest, NoIndexAnswers500) {
  AssetTable empty;
  auto served = serve_asset(empty, "/x");
  EXPECT_EQ(served.status, 500);
  EXPECT_EQ(std::string(served.body.begin(), served.body.end()), "asset not found: x");
}

TEST(PercentDecodeTest, Escapes) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%g0"), "%g0");
  // Each escape yields one byte, so three of them make up a single UTF-8 character.
  EXPECT_EQ(percent_decode("%e2%80%a6"), "\xe2\x80\xa6");
}

}  // namespace
}  // namespace avno::shell
