/*
 * Checks the cleaning, the shape rules, the recovery of spans and the character-safe cut. Most
 * cases start from passage_of, which computes matching digests, so that a rejected passage fails
 * for the one property the case changes.
 */
#include "assistant/retrieval/passage.h"

#include <gtest/gtest.h>

#include "assistant/retrieval/citation_label.h"
#include "assistant/retrieval/sha256_text.h"

namespace avno::retrieval {
namespace {

records::PassageLocator pack_locator() {
  return {records::PackPassageLocator{"simplewiki", std::string(64, 'a'), 4}};
}

// Hashes the bytes of each range in `text`. A range that ends past the text gets the digest of an
// empty piece, which lets out-of-range spans be built; the start must still lie within the text,
// or substr throws.
records::IncludedPassage passage_of(std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges, std::string_view text) {
  records::IncludedPassage p{pack_locator(), 1, {}};
  for (auto [a, b] : ranges) {
    const std::string piece(text.substr(a, b > text.size() ? 0 : b - a));
    p.spans.push_back({a, b, sha256_hex(piece)});
  }
  return p;
}

TEST(SanitizeSourceText, UnifiesLineEndsGuardsMarkersAndTrims) {
  EXPECT_EQ(sanitize_source_text("  a\r\n\r\nb  "), "a\n\nb");
  EXPECT_EQ(sanitize_source_text("x\ry\n"), "x\ny");
  // The indented marker is still caught: the guard puts "[source] " before the line and keeps its
  // two leading spaces.
  EXPECT_EQ(sanitize_source_text("x\n  " + std::string(kContextEndMarker) + " more"),
            "x\n[source]   " + std::string(kContextEndMarker) + " more");
}

TEST(IncludedPassage, ShapeRules) {
  const std::string text = "0123456789abcdef";
  EXPECT_TRUE(validate_included_passage(passage_of({{0, 5}, {5, 9}}, text)));
  // Each span is valid and in order; only the count, one above kMaxSpans, is wrong.
  auto nine = passage_of({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}}, text);
  EXPECT_FALSE(validate_included_passage(nine));
  EXPECT_FALSE(validate_included_passage(passage_of({{3, 3}}, text)));
  EXPECT_FALSE(validate_included_passage(passage_of({{0, 5}, {4, 9}}, text)));
  EXPECT_FALSE(validate_included_passage(passage_of({{5, 9}, {0, 5}}, text)));
  // One past kMaxSpanEnd. The shape check never sees the text, so its 16 bytes play no part.
  EXPECT_FALSE(validate_included_passage(passage_of({{0, 65537}}, text)));
  auto version_two = passage_of({{0, 5}}, text);
  version_two.cleaning_version = 2;
  EXPECT_FALSE(validate_included_passage(version_two));
  auto bad_revision = passage_of({{0, 5}}, text);
  // Upper-case hex digits are refused even at the right length.
  std::get<records::PackPassageLocator>(bad_revision.locator.locator).revision_sha256 = std::string(64, 'A');
  EXPECT_FALSE(validate_included_passage(bad_revision));
}

TEST(PassageFromLocator, RecoversVerifiedSpansOnly) {
  const std::string source = "  caf\xC3\xA9 au lait\r\nnext  ";
  const std::string clean = sanitize_source_text(source);  // "café au lait\nnext"
  // With the leading spaces trimmed, "é" fills bytes 3 and 4, so 0-5 is "café" and 6-8 is "au".
  auto spans = passage_from_locator(passage_of({{0, 5}, {6, 8}}, clean), source);
  ASSERT_TRUE(spans);
  EXPECT_EQ((*spans)[0], "caf\xC3\xA9");
  EXPECT_EQ((*spans)[1], "au");
  // The digest matches these four bytes, so it is the boundary check that refuses the span.
  EXPECT_FALSE(passage_from_locator(passage_of({{0, 4}}, clean), source));    // inside "é"
  EXPECT_FALSE(passage_from_locator(passage_of({{0, 99}}, clean), source));   // past the end
  auto wrong_digest = passage_of({{0, 5}}, clean);
  wrong_digest.spans[0].text_sha256 = std::string(64, 'b');
  EXPECT_FALSE(passage_from_locator(wrong_digest, source));
  // One byte over the source limit, while the span and its digest are right.
  const std::string big(65537, 'x');
  EXPECT_FALSE(passage_from_locator(passage_of({{0, 5}}, big), big));
}

TEST(FullTextPassage, OneSpanOverTheText) {
  auto p = full_text_passage(pack_locator(), "hello");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->spans.size(), 1u);
  EXPECT_EQ(p->spans[0].end_utf8, 5u);
  // The digest is written out, so the expected value does not come from sha256_hex itself.
  EXPECT_EQ(p->spans[0].text_sha256, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(cut_at_char_boundary("a\xC3\xA9", 2), "a");
  EXPECT_EQ(cut_at_char_boundary("a\xC3\xA9", 3), "a\xC3\xA9");
}

}  // namespace
}  // namespace avno::retrieval
