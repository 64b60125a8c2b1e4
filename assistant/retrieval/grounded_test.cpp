/*
 * Checks how search hits become ranked excerpts, how sources are given headings, and how the
 * context block is filled under a byte limit. The tests run in memory: pack_hit and note_hit make
 * hits, build_grounded_excerpts turns them into excerpts, and the later tests pass those to the
 * block builders, sometimes after spoiling one field. Refusals are compared by exact text, so
 * rewording an error in the code under test breaks these tests.
 */
#include "assistant/retrieval/grounded.h"

#include <cmath>

#include <gtest/gtest.h>

#include "assistant/retrieval/passage.h"
#include "assistant/retrieval/sha256_text.h"

namespace avno::retrieval {
namespace {

using records::GroundedExcerpt;
using records::GroundedSource;

// Sixty-four lowercase hex digits, the shape of a SHA-256 digest, shared by pack and note
// locators.
const std::string kRevision(64, 'a');
const std::string kCollection = "0b8e8f2e-6c7f-4b8f-9a55-3a7c2d1e0f11";

PackSearchHit pack_hit(std::string title, float score, std::uint64_t row, std::string text = "Text.") {
  // The title is copied rather than moved because the URL, built after it, reads it again.
  PackHit h{std::move(text), title, "https://simple.wikipedia.org/wiki/" + title,
            {records::PackPassageLocator{"simplewiki", kRevision, row}}, std::nullopt, score};
  return {"simplewiki", std::move(h)};
}

NoteSearchHit note_hit(std::string document, float score, std::string text = "Note text.") {
  return {{kCollection, std::move(document), kRevision, kRevision, 0}, "Plan", std::move(text), std::nullopt, score};
}

TEST(GroundedExcerpts, KeepsTwoPackHitsAndOrdersPacksBeforeNotes) {
  auto excerpts = build_grounded_excerpts({pack_hit("C", 0.7f, 3), pack_hit("A", 0.9f, 1), pack_hit("B", 0.8f, 2)},
                                          {note_hit("work/plan.md", 0.9f)}, UINT64_MAX);
  ASSERT_TRUE(excerpts) << excerpts.error().message();
  ASSERT_EQ(excerpts->size(), 3u);
  // Expected order is A, the note, B. A and the note tie at 0.9 and the pack hit goes first; B at
  // 0.8 follows. C at 0.7 is dropped although it was passed first.
  EXPECT_TRUE(std::holds_alternative<GroundedSource::AvnoPack>((*excerpts)[0].source.source));
  EXPECT_TRUE(std::holds_alternative<GroundedSource::LocalNote>((*excerpts)[1].source.source));
  EXPECT_EQ(std::get<records::PackPassageLocator>((*excerpts)[2].locator.locator).row, 2u);

  // A and B would fill both pack places, yet the NaN in C still fails the call: scores are checked
  // before the list is cut to two.
  EXPECT_EQ(build_grounded_excerpts({pack_hit("A", 0.9f, 1), pack_hit("B", 0.8f, 2), pack_hit("C", NAN, 3)}, {}, 5)
                .error()
                .message(),
            "invalid retrieval input: Pack hit score must be finite");
  EXPECT_EQ(build_grounded_excerpts({}, {note_hit("a.md", INFINITY)}, 5).error().detail, "Notes hit score must be finite");
  PackSearchHit unknown = pack_hit("Z", 0.1f, 9);
  unknown.dataset_id = "nowhere";
  // The unknown pack ranks third at 0.1 and is cut, so its ID does no harm here; alone, in the
  // next check, it is kept and its ID is an error.
  EXPECT_TRUE(build_grounded_excerpts({pack_hit("A", 0.9f, 1), pack_hit("B", 0.8f, 2), unknown}, {}, 5));
  EXPECT_EQ(build_grounded_excerpts({unknown}, {}, 5).error().detail, "unknown knowledge dataset ID");
  EXPECT_TRUE(build_grounded_excerpts({}, {}, 5)->empty());
  EXPECT_EQ(build_grounded_excerpts({}, {note_hit("a.md", 1), note_hit("b.md", 1)}, 1)->size(), 1u);
}

TEST(GroundedExcerpts, Headings) {
  auto excerpts = build_grounded_excerpts({}, {note_hit("work/plan.md", 0.5f)}, 5);
  ASSERT_TRUE(excerpts);
  EXPECT_EQ(build_source_heading((*excerpts)[0].source).value(), "Plan (Your Notes \u00b7 work/plan.md)");
  GroundedSource pack{GroundedSource::AvnoPack{{"d", "Reference", "c", "Rivers", "https://x/", "l", "u"}}};
  EXPECT_EQ(build_source_heading(pack).value(), "Rivers (Avno Pack \u00b7 Reference)");
  // A single space counts as empty, so a blank label is refused as well as a zero-length one.
  std::get<GroundedSource::AvnoPack>(pack.source).citation.dataset_label = " ";
  EXPECT_EQ(build_source_heading(pack).error().detail, "citation Pack label must not be empty");
}

TEST(KnowledgeContext, ExcerptBlockFitsTheByteLimit) {
  auto excerpts = build_grounded_excerpts({pack_hit("A", 0.9f, 1, "caf\xC3\xA9 au lait"), pack_hit("B", 0.8f, 2, "  ")},
                                          {}, 5);
  ASSERT_TRUE(excerpts);
  // No room and no excerpts are both ordinary results without a block, not errors.
  EXPECT_FALSE(build_excerpt_knowledge_context(*excerpts, 0).value());
  EXPECT_FALSE(build_excerpt_knowledge_context({}, 100).value());
  // By the documented layout the markers and instruction take 189 bytes, and the 11 left cannot
  // hold the heading line.
  EXPECT_FALSE(build_excerpt_knowledge_context(*excerpts, 200).value());  // the frame and heading do not fit
  auto whole = build_excerpt_knowledge_context(*excerpts, 6000).value();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->sources.size(), 1u);  // the blank second excerpt is skipped
  // Cutting inside "é" drops the whole character.
  const std::size_t full = whole->text.size();
  // The text of A is 13 bytes, so nine fewer leaves four: "caf" and the first of the two bytes of
  // "é".
  auto cut = build_excerpt_knowledge_context(*excerpts, full - 9).value();
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->text.size(), full - 9);
  EXPECT_NE(cut->text.find("caf\n-----"), std::string::npos);
  // The list is now A, B, A. The second A has the same locator and adds no piece, and B is blank,
  // so one source remains.
  auto twice = *excerpts;
  twice.push_back(twice[0]);
  EXPECT_EQ(build_excerpt_knowledge_context(twice, 6000).value()->sources.size(), 1u);
  auto mismatched = *excerpts;
  // A pack source with a note locator fails the whole call instead of being skipped.
  mismatched[0].locator = {records::NotePassageLocator{kCollection, "a.md", kRevision, kRevision, 0}};
  EXPECT_EQ(build_excerpt_knowledge_context(mismatched, 6000).error().detail, "passage locator does not match its source");
  mismatched = *excerpts;
  // This excerpt is the blank one that would be left out, but its score must still be finite.
  mismatched[1].score = NAN;
  EXPECT_EQ(build_excerpt_knowledge_context(mismatched, 6000).error().detail, "grounded excerpt score must be finite");
}

// Makes a stored passage whose locator covers the whole of `text` and keeps the same text beside
// it; the two must agree for the passage to be accepted later.
records::ReferencedPassage referenced_from(const GroundedExcerpt& e, std::string text) {
  auto passage = full_text_passage(e.locator, text).value();
  return {passage, e.source, {text}};
}

TEST(KnowledgeContext, ReferencedPassagesComeFirstAndRefresh) {
  // One message serves each refusal of a referenced passage below: too many, altered, over the
  // pack limit, or no room.
  const std::string kE =
      "invalid retrieval input: Previously requested evidence does not fit or is invalid; identify a narrower source or "
      "increase context";
  auto excerpts = build_grounded_excerpts({pack_hit("A", 0.9f, 1, "fresh text of A"), pack_hit("B", 0.8f, 2)}, {}, 5).value();
  const auto old_b = referenced_from(excerpts[1], "Text.");
  auto context = build_knowledge_context({old_b}, excerpts, 6000).value();
  ASSERT_TRUE(context);
  // B is both referenced and a fresh excerpt but appears once, so there are two sources, not
  // three.
  ASSERT_EQ(context->sources.size(), 2u);
  EXPECT_LT(context->text.find("# B "), context->text.find("# A "));  // referenced first

  // A refresh whose cut text ends before an old span keeps the old piece.
  const auto old_a = referenced_from(excerpts[0], "fresh text of A");
  auto small = build_knowledge_context({old_a}, excerpts, context->text.size() - 20).value();
  ASSERT_TRUE(small);
  EXPECT_NE(small->text.find("fresh text of A"), std::string::npos);

  // Eight is one over kMaxReferencedPassages, and identical copies are not merged to get under it.
  EXPECT_EQ(build_knowledge_context(std::vector(8, old_b), excerpts, 6000).error().message(), kE);
  auto tampered = old_b;
  // As long as "Text.", so comparing lengths would not notice the change; the content itself has
  // to be checked.
  tampered.passages[0] = "Texts";
  EXPECT_EQ(build_knowledge_context({tampered}, excerpts, 6000).error().message(), kE);
  auto third = referenced_from(build_grounded_excerpts({pack_hit("C", 0.5f, 3)}, {}, 5).value()[0], "Text.");
  // Three pack passages exceed the limit of two. Surplus search hits are dropped quietly, but
  // surplus referenced passages are an error.
  EXPECT_EQ(build_knowledge_context({old_a, old_b, third}, {}, 6000).error().message(), kE);
  // Too small even for the frame. With excerpts alone this gives no block; with a referenced
  // passage it must fail.
  EXPECT_EQ(build_knowledge_context({old_b}, excerpts, 100).error().message(), kE);
}

}  // namespace
}  // namespace avno::retrieval
