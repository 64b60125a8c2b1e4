/*
 * Checks the manifest in both directions: exact written text, reading of object and array forms,
 * and the error given for broken input.
 */
#include "assistant/records/graph_cache_records.h"

#include <gtest/gtest.h>

namespace avno::records {
namespace {

TEST(GraphCacheManifest, WritesCompactlyInFieldOrderAndReadsBack) {
  // The time is 2^100 + 7, far beyond 64 bits, so a codec that narrowed it would lose the high
  // part and fail the text comparison.
  GraphCacheManifest m{2, "abc", {{10, (static_cast<unsigned __int128>(1) << 100) + 7}}, {"d1"}, {{5, "e1"}}};
  const std::string text = json::to_text(m);
  EXPECT_EQ(text, R"({"schema":2,"recipe":"abc","source_stamps":[{"bytes":10,"modified_ns":1267650600228229401496703205383}],)"
                  R"("source_sha256":["d1"],"artifacts":[{"bytes":5,"sha256":"e1"}]})");
  auto back = parse_graph_cache_manifest(text + " \n");
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->source_stamps, m.source_stamps);
  EXPECT_EQ(back->artifacts, m.artifacts);
  // The inner [1,2] is a `SourceStamp` by position: bytes 1, then modified_ns 2.
  auto array_form = parse_graph_cache_manifest(R"([2,"r",[[1,2]],[],[]])");
  ASSERT_TRUE(array_form.has_value()) << array_form.error().text();
  EXPECT_EQ(array_form->source_stamps.at(0).modified_ns, 2u);
}

TEST(GraphCacheManifest, RefusesBrokenManifests) {
  // The third case stops at the repeated key, before the missing fields are reported. The fourth
  // has three of the five array members.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"schema":2,"recipe":"r","source_stamps":[],"source_sha256":[],"artifacts":[]}x)", "trailing characters"},
      {R"({"schema":2,"recipe":"r","source_stamps":[],"source_sha256":[]})", "missing field `artifacts`"},
      {R"({"schema":2,"schema":2})", "duplicate field `schema`"},
      {R"([2,"r",[]])", "invalid length 3"},
      {R"({"schema":2,"recipe":"r","source_stamps":[{"bytes":1,"modified_ns":-1}],"source_sha256":[],"artifacts":[]})", "out of range"},
  };
  for (const auto& [text, expected] : cases) {
    auto r = parse_graph_cache_manifest(text);
    ASSERT_FALSE(r.has_value()) << text;
    // Matches a part of the message, so the rest of its wording may change.
    EXPECT_NE(r.error().text().find(expected), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace avno::records
