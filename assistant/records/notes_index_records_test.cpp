/*
 * Pins down the JSON text and error messages of the notes index contract, manifest and shard
 * records. Most checks are tables run through read_then_write, which gives either the rewritten
 * text or the error message, so one expected string covers both acceptance and refusal. Pretty
 * layout, repeated document keys and chunk list comparison are checked by direct calls. Strings
 * are compared whole in the tables, so a change to key order, null handling or wording shows up
 * here.
 */
#include "assistant/records/notes_index_records.h"

#include <gtest/gtest.h>

#include "assistant/records/record_test_support.h"

namespace avno::assistant {
namespace {

using records::testing::Case;

// Already in the writer's member order and spacing, so it serves as input, as expected output and
// as a piece of the manifest texts below.
const std::string kContract =
    R"({"version":2,"embedding_model":"m","source_dimension":768,"matryoshka":true,"document_prompt":"d",)"
    R"("query_prompt":"q","retrieval_dimension":512,"quantization":"int8","quantization_scale":127})";
const std::string kDoc =
    R"({"revision":"r","source_size":4,"source_modified_at_ms":null,"chunk_count":1,"shard_sha256":"s","vectors_sha256":"v"})";

template <class T>
std::string read_then_write(const std::string& text) {
  // Only the message comes back on failure, without the position, so the tables need not track
  // offsets.
  auto r = json::from_text<T>(text);
  return r ? json::to_text(*r) : r.error().message;
}

TEST(NotesIndexContract, ReadsObjectOrArrayAndSkipsForeignKeys) {
  // An array needs all nine elements; eight are refused. The third case cuts the closing brace off
  // kContract to append a foreign nested key, which is skipped. A repeated key is reported even
  // though other members are missing too.
  const Case cases[] = {
      {kContract, kContract},
      {R"([2,"m",768,true,"d","q",512,"int8",127])", kContract},
      {kContract.substr(0, kContract.size() - 1) + R"(,"zstd":{"x":[1]}})", kContract},
      {R"([2,"m",768,true,"d","q",512,"int8"])",
       "invalid length 8, expected struct NotesIndexContract with 9 elements"},
      {R"({"version":2,"version":2})", "duplicate field `version`"},
      {R"({"version":2})", "missing field `embedding_model`"},
      {R"([2,"m",768,true,"d","q",512,"int8",127.0])", "invalid type: floating point `127.0`, expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct NotesIndexContract"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_then_write<NotesIndexContract>(c.input), c.expected) << c.input;
}

TEST(NotesManifestDocument, OptionalTimeAndDigests) {
  // The two digests may be left out: an array of four elements reads them as "", while three
  // elements lack the required chunk count. Leaving a digest out differs from null, which is
  // refused. In an object the time may be absent, but in an array null must hold its place.
  // 4294967296 is 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {kDoc, kDoc},
      {R"({"revision":"r","source_size":4,"chunk_count":1,"shard_sha256":"s","vectors_sha256":"v","x":0})", kDoc},
      {R"(["r",4,null,1])",
       R"({"revision":"r","source_size":4,"source_modified_at_ms":null,"chunk_count":1,"shard_sha256":"","vectors_sha256":""})"},
      {R"(["r",4,-5,1,"s"])",
       R"({"revision":"r","source_size":4,"source_modified_at_ms":-5,"chunk_count":1,"shard_sha256":"s","vectors_sha256":""})"},
      {R"(["r",4,null])", "invalid length 3, expected struct NotesManifestDocument with 6 elements"},
      {R"({"source_size":4,"chunk_count":1})", "missing field `revision`"},
      {R"({"revision":"r","source_size":4,"chunk_count":1,"shard_sha256":null})",
       "invalid type: null, expected a string"},
      {R"({"revision":"r","source_size":4,"chunk_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_then_write<NotesManifestDocument>(c.input), c.expected) << c.input;
}

TEST(NotesManifest, ClosedWithPrettyLayout) {
  NotesManifest m{2, "c", false, {2, "m", 768, true, "d", "q", 512, "int8", 127}, {}};
  const std::string empty = json::to_text(m, json::Layout::pretty);
  // An empty map stays on one line as {} even in pretty layout.
  EXPECT_NE(empty.find("\"documents\": {}\n}"), std::string::npos) << empty;
  m.documents["a.md"] = {"r", 4, std::nullopt, 1, "s", "v"};
  const std::string one = json::to_text(m, json::Layout::pretty);
  // Each level indents by two spaces, so the closing braces stand at four, two and zero.
  EXPECT_NE(one.find("\"vectors_sha256\": \"v\"\n    }\n  }\n}"), std::string::npos) << one;
  EXPECT_EQ(json::from_text<NotesManifest>(one).value(), m);

  // Stops right after the "index_contract" key so that each case can append the contract and its
  // own ending.
  const std::string head = R"({"schema_version":2,"collection_id":"c","initial_inventory_complete":false,"index_contract":)";
  // The manifest itself refuses foreign keys, although the contract and document records inside it
  // skip them.
  EXPECT_EQ(read_then_write<NotesManifest>(head + kContract + R"(,"documents":{},"extra":1})"),
            "unknown field `extra`, expected one of `schema_version`, `collection_id`, "
            "`initial_inventory_complete`, `index_contract`, `documents`");
  // A repeated key in the documents map is no error, unlike a repeated record member: the later
  // entry replaces the earlier one.
  auto twice = json::from_text<NotesManifest>(head + kContract + R"(,"documents":{"a":)" + kDoc + R"(,"a":)" +
                                              R"({"revision":"later","source_size":1,"chunk_count":1}}})");
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_EQ(twice->documents.at("a").revision, "later");
  EXPECT_EQ(read_then_write<NotesManifest>(R"([2,"c",true])"),
            "invalid length 3, expected struct NotesManifest with 5 elements");
  // A second value after a complete manifest makes the whole read fail.
  EXPECT_FALSE(json::from_text<NotesManifest>(head + kContract + R"(,"documents":{}} {})"));
}

TEST(NotesShard, CompactWithNullSections) {
  NotesShard s{"c", "a.md", "r", "T", {{std::nullopt, "one"}, {"H", "two"}}};
  const std::string text = json::to_text(s);
  EXPECT_EQ(text,
            R"({"collection_id":"c","document_id":"a.md","revision":"r","title":"T","chunks":[{"section":null,"text":"one"},{"section":"H","text":"two"}]})");
  // Chunks may mix object and array form in one list. An object may omit "section", but an array
  // may not: ["H"] is one element of two, so it fails on length.
  const Case cases[] = {
      {R"({"collection_id":"c","document_id":"a.md","revision":"r","title":"T","chunks":[{"text":"one"},["H","two"]],"x":1})",
       text},
      {R"(["c","a.md","r","T"])", "invalid length 4, expected struct NotesShard with 5 elements"},
      {R"({"collection_id":"c","document_id":"a.md","revision":"r","title":"T","chunks":[{"section":"H"}]})",
       "missing field `text`"},
      {R"({"collection_id":"c","document_id":"a.md","revision":"r","title":"T","chunks":[["H"]]})",
       "invalid length 1, expected struct NotesShardChunk with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_then_write<NotesShard>(c.input), c.expected) << c.input;
}

TEST(NotesShard, ChunkListComparison) {
  const std::vector<NotesShardChunk> a{{std::nullopt, "x"}, {"s", "y"}};
  // The result is true when the lists differ, so equal lists give false.
  EXPECT_FALSE(compare_optional_text_lists(a, a));
  EXPECT_TRUE(compare_optional_text_lists(a, {{std::nullopt, "x"}, {std::nullopt, "y"}}));
  EXPECT_TRUE(compare_optional_text_lists(a, {{std::nullopt, "x"}, {"s", "z"}}));
  // An absent section and an empty one count as different.
  EXPECT_TRUE(compare_optional_text_lists(a, {{"", "x"}, {"s", "y"}}));
}

}  // namespace
}  // namespace avno::assistant
