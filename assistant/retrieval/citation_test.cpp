/*
 * Checks citation validation and the stored sources block in both directions, comparing whole
 * strings where the format is fixed. The builders return valid sources, and each test spoils or
 * varies one field. Answers with a note take the version 2 JSON block, while pack-only answers
 * take the line-based version 1. Damaged blocks must yield no sources at all rather than some of
 * them.
 */
#include "assistant/retrieval/citation.h"

#include <gtest/gtest.h>

#include "assistant/retrieval/citation_label.h"

namespace avno::retrieval {
namespace {

using records::GroundedSource;

// The defaults form a valid citation, so a test changes just the field it is about.
records::SourceCitation citation(std::string title = "Rivers", std::string url = "https://simple.wikipedia.org/wiki/Rivers") {
  return {"simplewiki", "Simple English Wikipedia", "Contributors", std::move(title), std::move(url),
          std::string(kLicenseLabel), std::string(kLicenseUrl)};
}

GroundedSource pack(records::SourceCitation c = citation()) { return {GroundedSource::AvnoPack{std::move(c)}}; }

// The label is a parameter because a test below needs two notes that differ in nothing else.
GroundedSource note(std::optional<std::string> label = std::nullopt) {
  return {GroundedSource::LocalNote{
      {"0b8e8f2e-6c7f-4b8f-9a55-3a7c2d1e0f11", std::move(label), "work/plan.md", std::string(64, 'a'), "Plan", std::nullopt}}};
}

TEST(Citation, UrlAndLicenceChecks) {
  struct Case {
    std::string url;
    std::string error;
  };
  // A user name alone is refused just like a name with a password, and a control character has its
  // own message.
  const Case cases[] = {
      {"https://x.org/a?b=c#d", ""},
      {"http://x.org/", "citation source URL must be an HTTPS URL without credentials"},
      {"https://user@x.org/", "citation source URL must be an HTTPS URL without credentials"},
      {"https://user:pw@x.org/", "citation source URL must be an HTTPS URL without credentials"},
      {"https://x.org/\x01", "citation source URL contains a control character"},
  };
  for (const Case& c : cases) {
    auto r = validate_citation_url(c.url);
    EXPECT_EQ(r ? "" : r.error().detail, c.error) << c.url;
  }
  // Only the fixed 32 characters are compared; what follows is the detail of the parse failure.
  EXPECT_EQ(validate_citation_url("nothing").error().detail.substr(0, 32), "citation source URL is invalid: ");
  auto spaced = citation();
  // Labels are normalised before the licence is compared, so a doubled space is repaired and
  // accepted.
  spaced.license_label = "CC  BY-SA 4.0";
  EXPECT_EQ(validate_citation(spaced).value().license_label, "CC BY-SA 4.0");
  auto no_slash = citation();
  // The licence address gets no such repair: without its final slash it is refused.
  no_slash.license_url.pop_back();
  EXPECT_EQ(validate_citation(no_slash).error().detail, "citation must use the v1 CC BY-SA 4.0 license");
  auto unsafe = citation();
  unsafe.dataset_id = "a/b";
  EXPECT_EQ(validate_citation(unsafe).error().detail, "citation dataset_id is not path-safe");
}

TEST(Citation, VersionTwoBlockRoundTrips) {
  const std::string stored = append_grounded_sources_block("  The answer.\r\nLine two. ", {note(), pack()}).value();
  // The full text is compared because stored answers depend on it: this fixes the order of the
  // JSON fields, and that an absent section is written as null while an absent collection label is
  // left out.
  EXPECT_EQ(stored,
            "The answer.\nLine two.\n\n----- BEGIN AVNO GROUNDED SOURCES v2 -----\nSources: "
            R"([{"type":"localNote","reference":{"collectionId":"0b8e8f2e-6c7f-4b8f-9a55-3a7c2d1e0f11","documentId":"work/plan.md",)"
            R"("indexedRevision":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","title":"Plan","section":null}},)"
            R"({"type":"avnoPack","citation":{"datasetId":"simplewiki","datasetLabel":"Simple English Wikipedia",)"
            R"("credit":"Contributors","title":"Rivers","sourceUrl":"https://simple.wikipedia.org/wiki/Rivers",)"
            R"("licenseLabel":"CC BY-SA 4.0","licenseUrl":"https://creativecommons.org/licenses/by-sa/4.0/"}}])"
            "\n----- END AVNO GROUNDED SOURCES -----");
  const AnswerWithSources split = split_answer_sources(stored);
  EXPECT_EQ(split.text, "The answer.\nLine two.");
  ASSERT_EQ(split.sources.size(), 2u);
  // One newline after the end marker is tolerated; with two, the block no longer counts as
  // trailing.
  EXPECT_EQ(split_answer_sources(stored + "\n").sources.size(), 2u);
  EXPECT_TRUE(split_answer_sources(stored + "\n\n").sources.empty());
  EXPECT_EQ(strip_answer_sources(stored), "The answer.\nLine two.");
  // Two blocks: only the last one is read.
  const std::string doubled = append_grounded_sources_block(stored, {note()}).value();
  // The first block has become part of the answer, so its two sources are not counted and the one
  // new note comes back.
  EXPECT_EQ(split_answer_sources(doubled).sources.size(), 1u);
  // Duplicates by key: the collection label is not part of a note's key.
  EXPECT_EQ(normalize_grounded_sources({note("A"), note("B")})->size(), 1u);
  // A blank answer stores nothing, not even its sources.
  EXPECT_EQ(append_grounded_sources_block(" \n ", {note()}).value(), "");
  // The 65 notes are equal and would shrink to one, so this shows that the limit applies before
  // duplicates are dropped.
  EXPECT_EQ(append_grounded_sources_block("x", std::vector<GroundedSource>(65, note())).error().message(),
            "invalid retrieval input: too many grounded sources");
  EXPECT_TRUE(append_grounded_sources_block("x", std::vector<GroundedSource>(64, note())));
  // 45 is the 8 characters of the tag and space plus the 37 of the marker.
  EXPECT_EQ(append_grounded_sources_block(std::string(kSourcesV2EndMarker), {note()}).value().substr(0, 45),
            "[model] " + std::string(kSourcesV2EndMarker));
}

TEST(Citation, VersionOneBlockForPackOnlyAnswers) {
  const std::string stored =
      append_grounded_sources_block("Answer", {pack(), pack(citation("New York", "https://x.org/New_York")),
                                               pack(citation("New_York", "https://x.org/New_York"))})
          .value();
  // The search starts at the end of the begin marker, and the 80 bytes are the whole expected
  // line, with the middle dot counted as two.
  const std::string second_line = stored.substr(stored.find('\n', stored.find("v1 -----")) + 1, 80);
  EXPECT_EQ(second_line, "Adapted sources \u00b7 CC BY-SA 4.0: " + std::string(kLicenseUrl));
  EXPECT_NE(stored.find("Source 2\nDataset-ID: simplewiki\n"), std::string::npos);
  EXPECT_EQ(stored.find("Source 3"), std::string::npos);  // same dataset and address as source 2
  const AnswerWithSources split = split_answer_sources(stored);
  EXPECT_EQ(split.text, "Answer");
  ASSERT_EQ(split.sources.size(), 2u);
  // Of two sources with the same address the first one keeps its title, so "New York" wins over
  // "New_York".
  EXPECT_EQ(std::get<GroundedSource::AvnoPack>(split.sources[1].source).citation.title, "New York");
  EXPECT_EQ(append_grounded_sources_block(" Only text ", {}).value(), "Only text");

  auto numbered = stored;
  // Source numbers must run on without a jump; one wrong number discards the block with both its
  // sources.
  numbered.replace(numbered.find("Source 2"), 8, "Source 3");
  EXPECT_TRUE(split_answer_sources(numbered).sources.empty());
  auto gap = stored;
  // The last "\n-----" stands before the end marker, so this adds an empty line inside the block.
  gap.insert(gap.rfind("\n-----"), "\n");
  EXPECT_TRUE(split_answer_sources(gap).sources.empty());
  auto crlf = append_grounded_sources_block("x", {note()}).value();
  // Starting at 3 skips the two newlines after "x", so only those inside the block get a CR. Each
  // insertion moves the newline to at + 1, hence the next search from at + 2.
  for (std::size_t at = crlf.find('\n', 3); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  EXPECT_TRUE(split_answer_sources(crlf).sources.empty());
}

}  // namespace
}  // namespace avno::retrieval
