/*
 * Pins the exact results of the label, marker, source-identity and document-ID helpers, including
 * the wording of their error messages. The local pack and note builders make minimal sources that
 * differ only in the fields a test compares. The cases sit on the edges of the rules, where a
 * small change in a helper would show first.
 */
#include "assistant/retrieval/citation_label.h"

#include <gtest/gtest.h>

#include "assistant/records/source_records.h"
#include "assistant/retrieval/knowledge_error.h"
#include "assistant/retrieval/note_reference_check.h"
#include "assistant/retrieval/source_identity.h"

namespace avno::retrieval {
namespace {

TEST(KnowledgeError, DisplaysItsKindPrefix) {
  EXPECT_EQ(KnowledgeError::InvalidInput("x").message(), "invalid retrieval input: x");
  EXPECT_EQ(KnowledgeError::InvalidPack("x").message(), "invalid knowledge pack: x");
  EXPECT_EQ(KnowledgeError::Io(2).message(), "knowledge pack I/O failed: No such file or directory (os error 2)");
  EXPECT_EQ(KnowledgeError::MetadataDecompression("x").message(), "knowledge pack metadata decompression failed: x");
  // Only 29 characters are compared, the 28 of the prefix and the first of the JSON error, so the
  // rest of that error's wording may change freely.
  EXPECT_EQ(KnowledgeError::Json(json::Error::data("boom")).message().substr(0, 29), "knowledge pack JSON failed: b");
}

TEST(CitationLabel, NormalisesAndRefusesEmpty) {
  EXPECT_EQ(normalize_citation_label("A\tB  C", "Pack title").value(), "A B C");
  // The literal is split after \x85 and \x7F because a hex escape takes in every hex digit that
  // follows, and b, c and d are such digits. It covers U+0085, DEL and the em space U+2003.
  EXPECT_EQ(normalize_citation_label("  a\xC2\x85" "b\x7F" "c\xE2\x80\x83" "d ", "x").value(), "a b c d");
  EXPECT_EQ(normalize_citation_label(" \x01\n ", "Pack title").error().message(),
            "invalid retrieval input: citation Pack title must not be empty");
  EXPECT_EQ(citation_title("Rivers", std::string("Europe")).value(), "Rivers \u2014 Europe");
  EXPECT_EQ(citation_title("Rivers", std::nullopt).value(), "Rivers");
  // A blank section is an error, unlike the absent one above.
  EXPECT_EQ(citation_title("Rivers", std::string(" ")).error().detail, "citation Pack section must not be empty");
}

TEST(MarkerGuards, PrefixOnlyExactOrLeadingMarkers) {
  const std::string end(kContextEndMarker);
  // The tag goes before the line's own two spaces, which is why three spaces follow it. Text after
  // the marker does not exempt the line.
  EXPECT_EQ(neutralize_context_marker_line_b("  " + end + " more"), "[source]   " + end + " more");
  EXPECT_EQ(neutralize_context_marker_line_b("a\x01\tb"), "a \tb");
  // The plain guard wants an exact match, so one leading space leaves the line as it is.
  EXPECT_EQ(neutralize_context_marker_line(" " + end), " " + end);
  EXPECT_EQ(neutralize_context_marker_line(end), "[source] " + end);
  const std::string sources_end(kSourcesV2EndMarker);
  EXPECT_EQ(neutralize_source_marker_line(sources_end), "[model] " + sources_end);
  EXPECT_EQ(neutralize_source_marker_line(sources_end + " "), sources_end + " ");
  EXPECT_EQ(neutralize_source_marker_line(std::string(kSourcesV1BeginMarker)), "[model] " + std::string(kSourcesV1BeginMarker));
}

// The fixed "L", "C", "T" and "u" fill label, credit, title and licence address, which the
// identity tests do not vary.
records::GroundedSource pack(std::string dataset, std::string url) {
  return {records::GroundedSource::AvnoPack{{std::move(dataset), "L", "C", "T", std::move(url), "CC BY-SA 4.0", "u"}}};
}
records::GroundedSource note(std::string collection, std::string document, std::string title) {
  return {records::GroundedSource::LocalNote{{std::move(collection), "label", std::move(document), "rev", std::move(title), {}}}};
}

TEST(SourceIdentity, KeysNotesByDocumentAndPacksByAddressBeforeFragment) {
  // Two anchors on one page count as one source, as the part from # on is not compared.
  EXPECT_TRUE(same_source(pack("d", "https://x/A#one"), pack("d", "https://x/A#two")));
  EXPECT_FALSE(same_source(pack("d", "https://x/A"), pack("d", "https://x/B")));
  EXPECT_FALSE(same_source(pack("d", "https://x/A"), pack("e", "https://x/A")));
  EXPECT_TRUE(same_source(note("c", "a.md", "One"), note("c", "a.md", "Two")));
  // Notes sort before packs whatever their names: "z" in each note field still comes before "a".
  EXPECT_LT(source_key(note("z", "z", "z")), source_key(pack("a", "a")));
  records::PassageLocator pack_locator{records::PackPassageLocator{"d", "r", 1}};
  // "rev" must equal the revision set by the note builder, or the match expected below fails.
  records::PassageLocator note_locator{records::NotePassageLocator{"c", "a.md", "rev", "s", 0}};
  EXPECT_TRUE(locator_matches_source(pack_locator, pack("d", "u")));
  EXPECT_FALSE(locator_matches_source(pack_locator, pack("e", "u")));
  EXPECT_FALSE(locator_matches_source(pack_locator, note("c", "a.md", "t")));
  EXPECT_TRUE(locator_matches_source(note_locator, note("c", "a.md", "t")));
  auto other_revision = note("c", "a.md", "t");
  // A passage from one indexed revision does not belong to a source citing another revision of the
  // same document.
  std::get<records::GroundedSource::LocalNote>(other_revision.source).reference.indexed_revision = "old";
  EXPECT_FALSE(locator_matches_source(note_locator, other_revision));
}

TEST(NoteReferenceCheck, DocumentIdRules) {
  struct Case {
    std::string id;
    std::string error;
  };
  // An empty error means the ID is accepted. The pairs mark the limits: 4096 bytes pass and 4097
  // fail, "c:x.md" passes but "c:/x.md" counts as absolute, and "a/" fails for its empty last
  // component.
  const Case cases[] = {
      {"a/b.md", ""},
      {"c:x.md", ""},
      {std::string(4096, 'a'), ""},
      {std::string(4097, 'a'), "document ID length is outside the supported range"},
      {"", "document ID length is outside the supported range"},
      {"a\x01", "document ID contains a control character"},
      {"a\\b.md", "document ID contains an invalid path separator"},
      {"/a.md", "document ID must not be an absolute local path"},
      {"FILE:x.md", "document ID must not be an absolute local path"},
      {"c:/x.md", "document ID must not be an absolute local path"},
      {"a//b.md", "document ID contains an invalid path component"},
      {"a/../b.md", "document ID contains an invalid path component"},
      {"a/", "document ID contains an invalid path component"},
  };
  for (const Case& c : cases) {
    auto r = validate_document_id(c.id);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.id;
  }
}

}  // namespace
}  // namespace avno::retrieval
