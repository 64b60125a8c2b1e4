/*
 * Tests three record families through their JSON text. Pack items are only written, so exact
 * output is compared; answer evidence is read in several spellings and must come back in one
 * canonical form; metadata rows are only read. Refusals are compared by full message, with a
 * position where the input is read as text rather than as an argument.
 */
#include "assistant/records/knowledge_pack_records.h"

#include <gtest/gtest.h>

#include "assistant/records/grounding_records.h"
#include "assistant/records/metadata_row_records.h"
#include "assistant/records/record_test_support.h"

namespace avno::records {
namespace {

TEST(KnowledgePackItem, WritesEveryKeyInOrder) {
  // The size is above 2147483647, the largest signed 32-bit value, so a narrower member could not
  // carry it. The three optional members stay unset.
  KnowledgePackItem item{"simplewiki", "Simple", 3000000000, KnowledgePackStatus::update_available,
                         {"c", "", "https://l/", "https://p/", "n"}};
  // The empty `licenseLabel` still appears as "", while the unset optionals leave no key behind.
  EXPECT_EQ(write_knowledge_pack_status_json(item),
            R"({"stableId":"simplewiki","label":"Simple","downloadSizeBytes":3000000000,"status":"updateAvailable",)"
            R"("attribution":{"credit":"c","licenseLabel":"","licenseUrl":"https://l/","publicPackUrl":"https://p/",)"
            R"("modificationNotice":"n"}})");
  item.status = KnowledgePackStatus::download;
  // Zero is a value, not an absence: the key must still be written.
  item.download_size_bytes = 0;
  const std::string catalog = write_knowledge_catalog_json({item, item});
  EXPECT_TRUE(catalog.starts_with(R"([{"stableId":"simplewiki","label":"Simple","downloadSizeBytes":0,)")) << catalog;
  EXPECT_NE(catalog.find(R"("status":"download")"), std::string::npos);
  EXPECT_EQ(write_knowledge_catalog_json({}), "[]");
  // A running download's percent comes last, and only with it.
  item.status = KnowledgePackStatus::downloading;
  // Only the percent is set; `installed` and `download_error` stay unset, which is why the percent
  // can be the last key.
  item.download_percent = 37;
  EXPECT_TRUE(write_knowledge_pack_status_json(item).ends_with(R"("modificationNotice":"n"},"downloadPercent":37})"))
      << write_knowledge_pack_status_json(item);
  EXPECT_NE(write_knowledge_pack_status_json(item).find(R"("status":"downloading")"), std::string::npos);
  EXPECT_EQ(json::to_text(KnowledgeDownloadProgressPayload{"x", 0}), R"({"stableId":"x","percent":0})");
  // The writer does not clamp: a percent outside 0 to 100 goes out unchanged.
  EXPECT_EQ(json::to_text(KnowledgeDownloadProgressPayload{"x", -3}), R"({"stableId":"x","percent":-3})");
}

// 64 characters, the length of a SHA-256 digest in hex.
const std::string kDigest(64, 'a');

TEST(AnswerEvidence, RoundTripsAndRefusesAsTheRecordLayerDoes) {
  using testing::arg_error;
  using testing::round_trip;
  // The span is given in array form here, `[0,5,digest]`; the canonical text below has it as an
  // object with named keys, so the round trip also covers that conversion.
  const std::string passage = R"({"locator":{"type":"avnoPack","datasetId":"d","revisionSha256":")" + kDigest +
                              R"(","row":3},"cleaningVersion":1,"spans":[[0,5,")" + kDigest + R"("]]})";
  const std::string canonical = R"({"assistant_message_uuid":"0123abcd-0000-4000-8000-00000000000f","prefix_fingerprint":")" +
                                kDigest + R"(","passages":[{"locator":{"type":"avnoPack","datasetId":"d","revisionSha256":")" +
                                kDigest + R"(","row":3},"cleaningVersion":1,"spans":[{"startUtf8":0,"endUtf8":5,"textSha256":")" +
                                kDigest + R"("}]}]})";
  // Keys come in reverse order and the UUID is upper case in braces. Output must have schema order
  // and a lower-case UUID with hyphens and no braces.
  EXPECT_EQ(round_trip<AnswerEvidence>(R"({"passages":[)" + passage +
                                       R"(],"prefix_fingerprint":")" + kDigest +
                                       R"(","assistant_message_uuid":"{0123ABCD-0000-4000-8000-00000000000F}"})"),
            canonical);
  // The same record as an array, with the `urn:uuid:` spelling, must give identical text.
  EXPECT_EQ(round_trip<AnswerEvidence>(R"(["urn:uuid:0123abcd-0000-4000-8000-00000000000f",")" + kDigest + R"(",[)" +
                                       passage + "]]"),
            canonical);
  // The UUID without hyphens is accepted too, so these rows fail for the reason named in the
  // message. Too few elements and too many give different wording. 4294967296 is 2 to the power
  // 32, one more than a u32 can hold.
  const testing::Case cases[] = {
      {"7", "invalid type: integer `7`, expected struct AnswerEvidence"},
      {R"(["0123abcd00004000800000000000000f","x"])", "invalid length 2, expected struct AnswerEvidence with 3 elements"},
      {R"(["0123abcd00004000800000000000000f","x",[],1])", "invalid length 4, expected fewer elements in array"},
      {R"({"assistant_message_uuid":"0123abcd00004000800000000000000f","passages":[]})", "missing field `prefix_fingerprint`"},
      {R"([0,4294967296,"x"])", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    // The table mixes two record types. A leading `[0,` marks a span; the evidence arrays start
    // with a quoted UUID, so they cannot match it.
    const bool span = c.input.starts_with("[0,");
    EXPECT_EQ(span ? arg_error<PassageSpan>(c.input) : arg_error<AnswerEvidence>(c.input), c.expected) << c.input;
  }
  EXPECT_EQ(write_evidence_list_json(std::vector<AnswerEvidence>{}), "[]");
  EXPECT_EQ(write_included_passages_json({}), "[]");
}

TEST(MetadataRow, ReadsOneLine) {
  // Covers an unknown key with a nested value, which is skipped whole, and a trailing space, which
  // is allowed.
  auto row = parse_metadata_row(R"({"title":"A","text":"B","extra":[1,2]} )");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "A");
  EXPECT_FALSE(row->section);
  // Two elements suffice because `section` is last and defaulted.
  auto array = parse_metadata_row(R"(["A","B"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->text, "B");
  EXPECT_EQ(parse_metadata_row(R"({"title":"A","text":"B","section":"S"})")->section, "S");
  // A null section is accepted like a missing one. With one element `text` is missing, and the
  // message still counts all 3 members, including the one that may be left out.
  const testing::Case cases[] = {
      {R"({"title":"A","text":"B","section":null})", ""},
      {R"({"title":"A","text":"B"} x)", "trailing characters at line 1 column 26"},
      {R"({"title":"A","title":"C","text":"B"})", "duplicate field `title` at line 1 column 20"},
      {R"(["A"])", "invalid length 1, expected struct MetadataRow with 3 elements at line 1 column 5"},
      {R"({"text":"B"})", "missing field `title` at line 1 column 12"},
      {R"("row")", "invalid type: string \"row\", expected struct MetadataRow at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::text_error<MetadataRow>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace avno::records
