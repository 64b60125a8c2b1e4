/*
 * Runs candidate JSON through parsing, decoding and writing, and compares either the rewritten
 * text or the error message. The fixtures are built up from a locator and a source, so nested
 * cases stay readable. Separate tests cover a score too large for a float and the optional
 * "candidates" key.
 */
#include "assistant/records/grounding_records.h"

#include <gtest/gtest.h>

#include <limits>

namespace avno::records {
namespace {

// Returns the rewritten JSON on success and the error otherwise, so one expected string per case
// covers both outcomes.
template <class T>
std::string records_round_trip(const std::string& text) {
  auto v = json::parse(text);
  // The prefix keeps malformed test input apart from a decoding error, which is returned as its
  // bare message.
  if (!v) return "parse: " + v.error().text();
  auto r = json::from_value<T>(*v);
  return r ? json::to_text(*r) : r.error().message;
}

const std::string kLocator = R"({"type":"avnoPack","datasetId":"d","revisionSha256":"r","row":1})";
const std::string kSource =
    R"({"type":"avnoPack","citation":{"datasetId":"d","datasetLabel":"l","credit":"c","title":"t","sourceUrl":"u","licenseLabel":"n","licenseUrl":"v"}})";
// Keys are in written order and the score is 0.5, which prints the same way again, so this text
// can serve as input and expected output alike.
const std::string kExcerpt = R"({"locator":)" + kLocator + R"(,"score":0.5,"source":)" + kSource + R"(,"text":"x"})";
const std::string kReferenced = R"({"reference":{"locator":)" + kLocator +
                                R"(,"cleaningVersion":1,"spans":[{"startUtf8":0,"endUtf8":1,"textSha256":"h"}]},"source":)" +
                                kSource + R"(,"passages":["p"]})";

TEST(GroundingCandidates, ClosedRecordAndNestedReadingRules) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string full = R"({"referenced":[)" + kReferenced + R"(],"searched":[)" + kExcerpt + R"(],"maxUtf8Bytes":6000})";
  // A misspelt key fails differently by level: "Referenced" is refused by the closed outer record,
  // while "Reference" inside an entry is skipped and its field then counts as missing. Decoding
  // stops at the first fault, so `{"reference":5}` reports the wrong type and not the absent
  // source. 4294967296 is 2^32, one above the largest u32. An excerpt in array form has four
  // members, so a fifth is refused. An integer score of 1 is accepted and comes back as 1.0.
  const Case cases[] = {
      {R"({"maxUtf8Bytes":6000,"referenced":[],"searched":[]})", R"({"referenced":[],"searched":[],"maxUtf8Bytes":6000})"},
      {R"([[],[],6000])", R"({"referenced":[],"searched":[],"maxUtf8Bytes":6000})"},
      {R"([[],[]])", "invalid length 2, expected struct GroundingCandidates with 3 elements"},
      {R"({"referenced":[],"searched":[],"maxUtf8Bytes":6000,"note":1})",
       "unknown field `note`, expected one of `referenced`, `searched`, `maxUtf8Bytes`"},
      {R"({"Referenced":[]})", "unknown field `Referenced`, expected one of `referenced`, `searched`, `maxUtf8Bytes`"},
      {R"({"referenced":[],"searched":[],"maxUtf8Bytes":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"referenced":[],"searched":[],"maxUtf8Bytes":6000.0})", "invalid type: floating point `6000.0`, expected usize"},
      {full, full},
      // Unknown keys inside the open records are skipped.
      {R"({"referenced":[],"searched":[{"note":1,"locator":)" + kLocator + R"(,"score":1,"source":)" + kSource +
           R"(,"text":"x"}],"maxUtf8Bytes":1})",
       R"({"referenced":[],"searched":[{"locator":)" + kLocator + R"(,"score":1.0,"source":)" + kSource +
           R"(,"text":"x"}],"maxUtf8Bytes":1})"},
      {R"({"referenced":[{"Reference":1,"source":)" + kSource + R"(,"passages":[]}],"searched":[],"maxUtf8Bytes":1})",
       "missing field `reference`"},
      {R"({"referenced":[{"reference":5}],"searched":[],"maxUtf8Bytes":1})",
       "invalid type: integer `5`, expected struct IncludedPassage"},
      {R"({"referenced":[],"searched":[7],"maxUtf8Bytes":1})", "invalid type: integer `7`, expected struct GroundedExcerpt"},
      {R"({"referenced":[],"searched":[{"locator":)" + kLocator + R"(,"score":"0.5"}],"maxUtf8Bytes":1})",
       "invalid type: string \"0.5\", expected f32"},
      {R"({"referenced":[{"reference":{"locator":)" + kLocator +
           R"(,"cleaningVersion":1,"spans":[{"startUtf8":4294967296}]}}],"searched":[],"maxUtf8Bytes":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"referenced":[{"passages":[5]}],"searched":[],"maxUtf8Bytes":1})", "invalid type: integer `5`, expected a string"},
      {R"({"referenced":[],"searched":[[)" + kLocator + R"(,1,)" + kSource + R"(,"x",5]],"maxUtf8Bytes":1})",
       "invalid length 5, expected fewer elements in array"},
  };
  for (const Case& c : cases) EXPECT_EQ(records_round_trip<GroundingCandidates>(c.input), c.expected) << c.input;
}

TEST(GroundingCandidates, OutOfRangeScoreBecomesInfinityAndIsWrittenNull) {
  // 1e300 is a valid JSON number and fits a double, but exceeds the largest float of about 3.4e38.
  // Reading therefore succeeds with infinity, and the null appears only on writing.
  auto c = json::from_value<GroundingCandidates>(*json::parse(
      R"({"referenced":[],"searched":[{"locator":)" + kLocator + R"(,"score":1e300,"source":)" + kSource +
      R"(,"text":"x"}],"maxUtf8Bytes":1})"));
  // Stops here on failure, since the next lines dereference the result.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->searched[0].score, std::numeric_limits<float>::infinity());
  EXPECT_NE(json::to_text(*c).find(R"("score":null)"), std::string::npos);
}

TEST(KnowledgeRetrievalDto, CandidatesLeftOutWhenAbsent) {
  // "sources" is an empty list and is still written as []. Only the unset "candidates" loses its
  // key.
  KnowledgeRetrievalDto dto{"ctx", {}, std::nullopt};
  EXPECT_EQ(json::to_text(dto), R"({"text":"ctx","sources":[]})");
  // Present candidates are written even with both lists empty: the omission depends on the
  // optional, not on what it holds.
  dto.candidates = GroundingCandidates{{}, {}, 6000};
  EXPECT_EQ(json::to_text(dto), R"({"text":"ctx","sources":[],"candidates":{"referenced":[],"searched":[],"maxUtf8Bytes":6000}})");
  // With no enclosing record there is no key to leave out, so an empty optional on its own is
  // written as null.
  EXPECT_EQ(json::to_text(std::optional<KnowledgeRetrievalDto>{}), "null");
}

}  // namespace
}  // namespace avno::records
