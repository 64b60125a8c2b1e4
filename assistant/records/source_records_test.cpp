/*
 * Checks how grounded sources and passage locators are read from object and array form, how they
 * are written back, and which message each malformed input gives. The tables run through
 * round_trip, which parses to a generic value first and then reads the record from it. The
 * saved-answer test instead reads straight from text, where repeated keys are reported. Many
 * expected outputs are built from the shared constants, so these must stay in the writer's exact
 * form.
 */
#include "assistant/records/source_records.h"

#include <gtest/gtest.h>

namespace avno::records {
namespace {

// Reads `text` as a command argument of type T: the re-written text, or the error message.
template <class T>
std::string round_trip(const std::string& text) {
  auto v = json::parse(text);
  // The prefix keeps a syntax error apart from a schema error, so a mistyped test input cannot
  // pass for an expected refusal.
  if (!v) return "parse: " + v.error().text();
  auto r = json::from_value<T>(*v);
  return r ? json::to_text(*r) : r.error().message;
}

struct RoundTripCase {
  std::string input;
  std::string expected;  // re-written text, or the error message
};

// Each member has a different letter, so two swapped fields would change the rewritten text.
const std::string kCitation =
    R"({"datasetId":"d","datasetLabel":"l","credit":"c","title":"t","sourceUrl":"u","licenseLabel":"n","licenseUrl":"v"})";
// Shows both treatments of an absent optional: the label's key is missing, while the section is
// written as null.
const std::string kNote = R"({"collectionId":"a","documentId":"b","indexedRevision":"c","title":"d","section":null})";

TEST(GroundedSource, ReadsTagAndPayloadInEitherForm) {
  // These two are the written form, with "type" first, and serve as the expected output for the
  // other spellings.
  const std::string pack = R"({"type":"avnoPack","citation":)" + kCitation + "}";
  const std::string note = R"({"type":"localNote","reference":)" + kNote + "}";
  // The tag is not counted in the lengths: ["avnoPack"] has length 0, and a tag with two citations
  // has length 2. A note array of five elements fails because the section needs its place, while
  // an object may omit it and gets null. For ["a"] the reported length is 2, not 1: the label
  // after the collection id is defaulted, so the first missing element is the document id.
  const RoundTripCase cases[] = {
      {R"({"citation":)" + kCitation + R"(,"type":"avnoPack"})", pack},
      {R"(["avnoPack",["d","l","c","t","u","n","v"]])", pack},
      {R"(["localNote",["a",null,"b","c","d",null]])", note},
      {R"({"type":"avnoPack","citation":)" + kCitation + R"(,"note":"x"})", pack},
      {R"([])", "missing field `type`"},
      {R"(["avnoPack"])", "invalid length 0, expected struct variant GroundedSource::AvnoPack with 1 element"},
      {R"(["avnoPack",)" + kCitation + "," + kCitation + "]", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"AvnoPack","citation":)" + kCitation + "}",
       "unknown variant `AvnoPack`, expected `avnoPack` or `localNote`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"localNote","citation":)" + kCitation + "}", "missing field `reference`"},
      {R"("avnoPack")", "invalid type: string \"avnoPack\", expected internally tagged enum GroundedSource"},
      // The stored citation refuses unknown keys and nulls in its texts.
      {R"({"type":"avnoPack","citation":{"datasetId":"d","note":1}})",
       "unknown field `note`, expected one of `datasetId`, `datasetLabel`, `credit`, `title`, `sourceUrl`, "
       "`licenseLabel`, `licenseUrl`"},
      {R"({"type":"avnoPack","citation":{"datasetId":"d","datasetLabel":"l","credit":"c","title":null}})",
       "invalid type: null, expected a string"},
      {R"({"type":"avnoPack","citation":{"datasetId":"d","datasetLabel":"l","title":"t"}})", "missing field `credit`"},
      {R"(["avnoPack",["a","b","c","d","e","f","g","h"]])", "invalid length 8, expected 7 elements in sequence"},
      {R"(["localNote",["a","b","c","d","e"]])", "invalid length 5, expected struct NoteSourceReference with 6 elements"},
      {R"(["localNote",["a"]])", "invalid length 2, expected struct NoteSourceReference with 6 elements"},
      {R"({"type":"localNote","reference":{"collectionId":"a","collectionLabel":null,"documentId":"b","indexedRevision":"c","title":"d"}})",
       note},
      {R"({"type":"localNote","reference":{"collectionId":"a","collectionLabel":"L","documentId":"b","indexedRevision":"c","title":"d","section":"s"}})",
       R"({"type":"localNote","reference":{"collectionId":"a","collectionLabel":"L","documentId":"b","indexedRevision":"c","title":"d","section":"s"}})"},
  };
  for (const RoundTripCase& c : cases) EXPECT_EQ(round_trip<GroundedSource>(c.input), c.expected) << c.input;
}

TEST(GroundedSourceDto, SkipsUnknownPayloadKeysAndNamesItself) {
  // The first input carries an extra "note" key inside the citation, which the stored form
  // refuses. Here it is skipped, and the rewritten text no longer has it.
  const RoundTripCase cases[] = {
      {R"({"type":"avnoPack","citation":{"datasetId":"d","datasetLabel":"l","credit":"c","title":"t","sourceUrl":"u","licenseLabel":"n","licenseUrl":"v","note":1}})",
       R"({"type":"avnoPack","citation":)" + kCitation + "}"},
      {R"("avnoPack")", "invalid type: string \"avnoPack\", expected internally tagged enum GroundedSourceDto"},
      {R"(["localNote"])", "invalid length 0, expected struct variant GroundedSourceDto::LocalNote with 1 element"},
  };
  for (const RoundTripCase& c : cases) EXPECT_EQ(round_trip<GroundedSourceDto>(c.input), c.expected) << c.input;
}

TEST(GroundedSource, SavedAnswerSourcesFromText) {
  const std::string one = R"({"type":"localNote","reference":)" + kNote + "}";
  // The blanks and the newline around the array are accepted on reading and are gone again in the
  // text written below.
  auto list = parse_grounded_sources(" [" + one + "] \n");
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(write_grounded_sources(*list), "[" + one + "]");
  // A single source is not taken as a list of one; the outer array is required.
  EXPECT_EQ(parse_grounded_sources(one).error().message, "invalid type: map, expected a sequence");
  EXPECT_EQ(parse_grounded_sources("[] x").error().message, "trailing characters");
  // A repeated key is refused both for the tag and, in the next check, inside the payload.
  EXPECT_EQ(parse_grounded_sources(R"([{"type":"localNote","type":"localNote"}])").error().message,
            "duplicate field `type`");
  EXPECT_EQ(parse_grounded_sources(R"([{"type":"localNote","reference":{"collectionId":"a","collectionId":"b"}}])")
                .error()
                .message,
            "duplicate field `collectionId`");
  // The generic value lists the payload before the tag and leaves an absent label out.
  EXPECT_EQ(json::write(to_generic_value(list->front())),
            R"({"reference":{"collectionId":"a","documentId":"b","indexedRevision":"c","section":null,"title":"d"},"type":"localNote"})");
  // Going to the front-end form and back must give the same text, which shows that the conversions
  // keep every member of this note.
  EXPECT_EQ(json::to_text(from_dto(to_dto(list->front()))), one);
}

TEST(PassageLocator, ReadsBothFormsAndWritesFixedOrder) {
  // Has the length of a hex SHA-256 digest, but reading does not check that: other cases below use
  // "r" as the revision and are accepted.
  const std::string sha(64, 'a');
  // Row 0 is an ordinary value and is written out, not dropped as a default.
  const std::string pack = R"({"type":"avnoPack","datasetId":"d","revisionSha256":")" + sha + R"(","row":0})";
  const std::string note =
      R"({"type":"localNote","collectionId":"c","documentId":"n.md","indexedRevision":"r","shardSha256":"s","chunkIndex":3})";
  // 18446744073709551615 is 2^64 - 1, the largest u64, and must come back digit for digit, which a
  // double could not hold. Numbers are not converted: 1.0, -1 and "1" are all refused. Unknown
  // keys are skipped, and "type" may stand last. Lengths again leave out the tag, so
  // ["avnoPack","d","r"] has 2 elements of 3 and the four-value note array has 4 of 5.
  const RoundTripCase cases[] = {
      {pack, pack},
      {R"({"row":0,"extra":1,"revisionSha256":")" + sha + R"(","datasetId":"d","type":"avnoPack"})", pack},
      {R"(["localNote","c","n.md","r","s",3])", note},
      {R"({"type":"avnoPack","datasetId":"d","revisionSha256":"r","row":18446744073709551615})",
       R"({"type":"avnoPack","datasetId":"d","revisionSha256":"r","row":18446744073709551615})"},
      {R"({"type":"avnoPack","datasetId":"d","revisionSha256":"r","row":1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"avnoPack","datasetId":"d","revisionSha256":"r","row":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"avnoPack","datasetId":"d","revisionSha256":"r","row":"1"})",
       "invalid type: string \"1\", expected u64"},
      {R"({"type":"web"})", "unknown variant `web`, expected `avnoPack` or `localNote`"},
      {R"({"datasetId":"d","revisionSha256":"r","row":1})", "missing field `type`"},
      {R"(["avnoPack","d","r"])", "invalid length 2, expected struct variant PassageLocator::AvnoPack with 3 elements"},
      {R"(["avnoPack","d","r",1,2])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["localNote","c","d","v","s"])", "invalid length 4, expected struct NotePassageLocator with 5 elements"},
      {R"(null)", "invalid type: null, expected internally tagged enum PassageLocator"},
  };
  for (const RoundTripCase& c : cases) EXPECT_EQ(round_trip<PassageLocator>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace avno::records
