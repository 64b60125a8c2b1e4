/*
 * Checks the manifest reader on one complete text and on a table of small variants, comparing
 * whole error messages with their positions. The variants are built around one shared run of
 * twelve members, so changing that run shifts the expected columns.
 */
#include "assistant/records/knowledge_manifest_records.h"

#include <gtest/gtest.h>

namespace avno::records {
namespace {

const std::string kMembers =
    R"("max_chars":1200,"model":"m","source_dim":768,"matryoshka":true,"doc_prompt":"d","query_prompt":"q","dim":512,"count":10,"quant":"int8","scale":127,"meta_codec":"zstd","meta_rows_per_block":64)";

// An empty string stands for success, so accepted and refused inputs fit in the same table.
std::string error_of(const std::string& text) {
  auto m = parse_manifest(text);
  return m ? "" : m.error().text();
}

TEST(Manifest, ReadsFourteenMembersFromText) {
  const std::string full = R"({"dataset":"simplewiki-2026",)" + kMembers + R"(,"url_template":"u","description":"x"})";
  auto m = parse_manifest(full);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->dataset, "simplewiki-2026");
  EXPECT_EQ(m->dim, 512u);
  EXPECT_EQ(m->meta_rows_per_block, 64u);
  EXPECT_EQ(m->url_template, "u");

  struct Case {
    std::string text;
    std::string expected;
  };
  // A missing field is reported at the closing brace: brace, 192 characters of `kMembers` and
  // brace put it at column 194. A wrong value or repeated key is reported at its last character.
  // The final row shows that zeros and empty strings are accepted.
  const Case cases[] = {
      {"{" + kMembers + R"(,"dataset":"d"})", "missing field `url_template` at line 1 column 208"},
      {"{" + kMembers + "}", "missing field `dataset` at line 1 column 194"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {R"({"scale":127.0})", "invalid type: floating point `127.0`, expected u32 at line 1 column 14"},
      {R"({"matryoshka":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 20"},
      {R"({"dim":1,"dim":2})", "duplicate field `dim` at line 1 column 14"},
      {R"(["d",1,"m",1,true,"d","q",1,1,"q",1,"c",1,"u"])", ""},
      {R"(["d",1,"m",1,true,"d","q",1,1,"q",1,"c",1])", "invalid length 13, expected struct Manifest with 14 elements at line 1 column 42"},
      {full + " {}", "trailing characters at line 1 column 261"},
      {R"(["d",0,"m",0,false,"","",0,0,"",0,"",0,""])", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace avno::records
