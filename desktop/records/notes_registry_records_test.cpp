/*
 * Pins the exact text of the registry and the errors of its readers, then the JSON of a collection
 * view. Written text is compared byte for byte and read back to an equal registry, while a path
 * that is not UTF-8 must give an error and no text. Reading follows the order a caller uses: the
 * header first, the whole file only when the version is 1.
 */
#include "desktop/records/notes_registry_records.h"

#include <gtest/gtest.h>

#include "assistant/records/record_test_support.h"

namespace avno::desktop {
namespace {

TEST(NotesRegistry, WritesThePrettyLayoutEndingInALineFeed) {
  RegistryFile one{1, {{"c1", "/home/u/Notes \"A\""}}};
  EXPECT_EQ(write_registry_file(one).value(),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"collections\": [\n"
            "    {\n"
            "      \"id\": \"c1\",\n"
            "      \"sourceRoot\": \"/home/u/Notes \\\"A\\\"\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // Two entries show the comma between array elements and that their order is kept.
  RegistryFile two{1, {{"a", "/x"}, {"b", "/y"}}};
  EXPECT_EQ(write_registry_file(two).value(),
            "{\n  \"schemaVersion\": 1,\n  \"collections\": [\n    {\n      \"id\": \"a\",\n      \"sourceRoot\": \"/x\"\n"
            "    },\n    {\n      \"id\": \"b\",\n      \"sourceRoot\": \"/y\"\n    }\n  ]\n}\n");
  // An empty list stays on one line as [], with no break between the brackets.
  EXPECT_EQ(write_registry_file(RegistryFile{}).value(), "{\n  \"schemaVersion\": 1,\n  \"collections\": []\n}\n");
  // Written text reads back to the same registry.
  EXPECT_EQ(parse_registry_file(write_registry_file(two).value()).value(), two);
}

TEST(NotesRegistry, PathsThatAreNotUtf8AreNotWritten) {
  // Each path breaks UTF-8 in another way: 0xff occurs in no sequence, 0xc3 lacks its second byte,
  // ed a0 80 encodes the surrogate U+D800, and c0 af is an overlong form of the slash.
  for (const std::string& bad : {std::string("/x\xff"), std::string("/\xc3"), std::string("/\xed\xa0\x80"),
                                std::string("/\xc0\xaf")}) {
    auto text = write_registry_file(RegistryFile{1, {{"a", bad}}});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
  }
  EXPECT_TRUE(write_registry_file(RegistryFile{1, {{"a", "/Notizen/Übung/日本"}}}));
}

TEST(NotesRegistry, HeaderProbeThenFileIgnoringUnknownMembers) {
  struct Case {
    std::string text;
    std::string header;  // version, or the error
    std::string file;    // "" when read, or the error
  };
  // A missing member is reported at the closing brace, column 28 in the third case, and a
  // duplicate at the end of the second name, column 34. The version 2 case has an object for
  // "collections", which the header probe passes over.
  const Case cases[] = {
      {R"({"schemaVersion":1,"collections":[]})", "1", ""},
      {R"({"schemaVersion":1,"collections":[],"note":1})", "1", ""},
      {R"({"schemaVersion":1,"note":1})", "1", "missing field `collections` at line 1 column 28"},
      {R"({"schemaVersion":2,"collections":{"any":[1]},"more":true})", "2", ""},
      {R"({"collections":[]})", "missing field `schemaVersion` at line 1 column 18", "missing field `schemaVersion` at line 1 column 18"},
      {R"({"schemaVersion":1,"schemaVersion":1})", "duplicate field `schemaVersion` at line 1 column 34", ""},
      {R"([1,[["id","/folder"]]])", "1", ""},
      {R"([])", "invalid length 0, expected struct RegistryHeader with 1 element at line 1 column 2", ""},
      {R"([1,[]] x)", "trailing characters at line 1 column 8", ""},
      {R"({"schemaVersion":1,"collections":[{"id":"a","sourceRoot":"/x","label":"L"}]})", "1", ""},
  };
  for (const Case& c : cases) {
    auto header = parse_registry_header(c.text);
    EXPECT_EQ(header ? std::to_string(header->schema_version) : header.error().text(), c.header) << c.text;
    // The file column is compared only after the header gave version 1; in the other rows it plays
    // no part.
    if (!header || header->schema_version != 1) continue;
    EXPECT_EQ(records::testing::text_error<RegistryFile>(c.text), c.file) << c.text;
  }
  auto file = parse_registry_file(R"([1,[["id","/folder"]]])");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->collections, (std::vector<RegisteredCollection>{{"id", "/folder"}}));
}

// The three values given leave the other members at their defaults: absent optionals are written
// as null rather than left out, and the count as 0.
TEST(NotesCollectionView, WritesEveryMember) {
  NotesCollectionView view{"c", "Notes", NotesCollectionStatus::unavailable};
  EXPECT_EQ(json::to_text(view),
            R"({"id":"c","label":"Notes","status":"unavailable","indexingProgress":null,"indexedDocumentCount":0,"lastUpdatedAtMs":null,"updateDueAtMs":null,"lastError":null,"watcherError":null})");
  view.status = NotesCollectionStatus::indexing;
  view.indexing_progress = 40;
  view.last_error = "disk full";
  EXPECT_EQ(json::to_text(NotesIndexOutcome{view, true}),
            R"({"collection":{"id":"c","label":"Notes","status":"indexing","indexingProgress":40,"indexedDocumentCount":0,"lastUpdatedAtMs":null,"updateDueAtMs":null,"lastError":"disk full","watcherError":null},"needsRerun":true})");
  EXPECT_EQ(json::to_text(std::vector<NotesCollectionView>{}), "[]");
}

}  // namespace
}  // namespace avno::desktop
