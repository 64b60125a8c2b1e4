/*
 * Feeds hand-made passages and hits through preparation and checks what is refused and how
 * accepted texts are altered. Limit failures are told apart from builder failures by their error
 * text.
 */
#include "assistant/conversation/grounding_candidates.h"

#include <gtest/gtest.h>

#include <cmath>

#include "assistant/retrieval/passage.h"

namespace avno::conversation {
namespace {

// Repeats the message of the implementation, so a change of wording has to be made in both places.
constexpr const char* kOverLimits = "Source candidates exceed the supported preparation limits";

records::GroundedSource candidates_page(std::string title) {
  return {records::GroundedSource::AvnoPack{{"simplewiki", "Simple Wikipedia", "Encyclopedia", title,
                                            "https://simple.wikipedia.org/wiki/" + title, "CC BY-SA 4.0",
                                            "https://creativecommons.org/licenses/by-sa/4.0/"}}};
}

records::PassageLocator row(std::uint64_t n) { return {records::PackPassageLocator{"simplewiki", std::string(64, 'a'), n}}; }

records::GroundedExcerpt hit(std::uint64_t n, std::string text = "The Moon orbits the Earth.") {
  return {row(n), 0.5f, candidates_page("Moon"), std::move(text)};
}

records::ReferencedPassage earlier(std::uint64_t n, std::string text = "Mars is red.") {
  return {*retrieval::full_text_passage(row(n), text), candidates_page("Mars"), {text}};
}

// An empty string stands for success.
std::string error_of(std::vector<records::ReferencedPassage> referenced, std::vector<records::GroundedExcerpt> searched,
                     std::uint64_t max_bytes = 6000) {
  auto r = prepare_grounding_sources(std::move(referenced), std::move(searched), max_bytes);
  return r ? std::string() : r.error();
}

TEST(GroundingCandidates, LimitsOfOneAnswer) {
  EXPECT_EQ(error_of({earlier(1)}, {hit(2), hit(3)}), "");
  EXPECT_EQ(error_of(std::vector<records::ReferencedPassage>(8, earlier(1)), {}), kOverLimits);
  // Three hits are well under the 7 allowed per kind, but they all come from packs, where 2 is the
  // limit.
  EXPECT_EQ(error_of({}, {hit(1), hit(2), hit(3)}), kOverLimits);
  auto nan = hit(1);
  nan.score = std::nanf("");
  EXPECT_EQ(error_of({}, {nan}), kOverLimits);
  EXPECT_EQ(error_of({earlier(1, std::string(6001, 'm'))}, {}), kOverLimits);
  // An earlier passage whose text no longer matches its span is refused by the block builder.
  auto changed = earlier(1);
  // The reference still describes "Mars is red.", so the size limits pass and the mismatch shows
  // up in the builder.
  changed.passages[0] = "Mars is blue.";
  const auto refused = error_of({changed}, {});
  EXPECT_NE(refused, "");
  EXPECT_NE(refused, kOverLimits);
  EXPECT_TRUE(refused.starts_with("invalid retrieval input: ")) << refused;
}

TEST(GroundingCandidates, SearchedTextsAreCleanedCutAndTheLimitCapped) {
  // Once the leading blanks are gone, "é" fills bytes 6000 and 6001. A cut at 6000 would split it,
  // so the text ends after 5999 letters.
  auto long_hit = hit(1, "  " + std::string(5999, 'a') + "é tail  ");
  auto prepared = prepare_grounding_sources({}, {long_hit}, 9000);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->max_utf8_bytes, 6000u);
  EXPECT_EQ(prepared->searched[0].text, std::string(5999, 'a'));  // not cut inside "é"
  // The line ending becomes a single "\n", the trailing blank goes, and a limit below the cap
  // stays as given.
  auto crlf = prepare_grounding_sources({}, {hit(1, "a\r\nb ")}, 100);
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->searched[0].text, "a\nb");
  EXPECT_EQ(crlf->max_utf8_bytes, 100u);
}

}  // namespace
}  // namespace avno::conversation
