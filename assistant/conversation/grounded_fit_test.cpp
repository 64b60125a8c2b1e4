/*
 * Runs hand-made candidates through selection, prompt fitting and the context record that lets a
 * later turn reuse a block. Small builders make sources, locators, hits and earlier passages, so a
 * test states just the numbers, titles and texts it depends on. The selection tests check which
 * passages win a place, and the fitting tests pass such a selection on with a budget and map the
 * fitted block back to passages. The last test compares block digests and history fingerprints to
 * decide whether an earlier anchor still holds.
 */
#include "assistant/conversation/grounded_fit.h"

#include <gtest/gtest.h>

#include "assistant/conversation/conversation_test_support.h"
#include "assistant/retrieval/passage.h"
#include "assistant/retrieval/sha256_text.h"

namespace avno::conversation {
namespace {

// Apart from the title and the URL built from it the fields are fixed, so the title is what tells
// two sources apart in these tests.
records::GroundedSource page(const std::string& title) {
  return {records::GroundedSource::AvnoPack{{"simplewiki", "Simple Wikipedia", "Encyclopedia", title,
                                            "https://simple.wikipedia.org/wiki/" + title, "CC BY-SA 4.0",
                                            "https://creativecommons.org/licenses/by-sa/4.0/"}}};
}

// The number is the sole varying part: hit(1, ...) and earlier(1, ...) share a locator, which is
// what lets a hit refresh an earlier passage, while different numbers make unrelated passages.
records::PassageLocator row(std::uint64_t n) {
  return {records::PackPassageLocator{"simplewiki", std::string(64, 'a'), n}};
}

records::GroundedExcerpt hit(std::uint64_t n, const std::string& title, std::string text) {
  return {row(n), 0.5f, page(title), std::move(text)};
}

// The reference is computed from the same text that is stored as the passage, so the two agree
// until a test changes one of them. The result of full_text_passage is dereferenced unchecked, so
// `text` must be one it accepts.
records::ReferencedPassage earlier(std::uint64_t n, const std::string& title, const std::string& text) {
  return {*retrieval::full_text_passage(row(n), text), page(title), {text}};
}

// 6000 equals the largest byte limit the candidate check accepts; a higher value would make
// selection fail before it chooses anything.
records::GroundingCandidates candidates(std::vector<records::ReferencedPassage> referenced,
                                        std::vector<records::GroundedExcerpt> searched) {
  return {std::move(referenced), std::move(searched), 6000};
}

// std::get throws for a source that is not a pack, so this helper suits pack passages alone.
std::string title_of(const SelectedPassage& p) {
  return std::get<records::GroundedSource::AvnoPack>(selected_source(p).source).citation.title;
}

TEST(GroundingSelection, WhatTheQuestionNamesIsChosen) {
  const auto hits = std::vector{hit(1, "Paris", "Paris is the capital of France."),
                                hit(2, "Berlin", "Berlin is the capital of Germany.")};
  auto named = select_grounding_candidates(candidates({}, hits), "How big is Berlin?");
  ASSERT_TRUE(named);
  ASSERT_EQ(named->selected.size(), 1u);
  EXPECT_EQ(title_of(named->selected[0]), "Berlin");
  EXPECT_EQ(named->ordered_excerpts.size(), 2u);
  // Paris joins no group, because it is not named and there is no history, yet its hit stays in
  // the ordered excerpts, behind the one that was selected.
  EXPECT_EQ(named->ordered_excerpts[0].locator, row(2));

  // With neither a named source nor an earlier passage no hit qualifies for selection, but both
  // hits are still handed on in the ordered excerpts.
  auto nothing = select_grounding_candidates(candidates({}, hits), "Tell me something");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->selected.empty());
  EXPECT_EQ(nothing->ordered_excerpts.size(), 2u);
}

TEST(GroundingSelection, EarlierPassagesRefreshedOrKeptBySpan) {
  const std::string text = "Mars is the fourth planet.";
  // Same locator, same source and a text that still matches the earlier span: the two merge into
  // one passage instead of giving two.
  auto refreshed = select_grounding_candidates(
      candidates({earlier(1, "Mars", text)}, {hit(1, "Mars", text)}), "What about Mars?");
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->selected.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<RefreshedPassage>(refreshed->selected[0]));

  // The locator is the same but the span no longer matches the new text. The earlier passage stays
  // as it was, and the hit is not added beside it, so the count is still 1.
  auto changed = select_grounding_candidates(
      candidates({earlier(1, "Mars", text)}, {hit(1, "Mars", "Mars is red.")}), "What about Mars?");
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->selected.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<HistoricalPassage>(changed->selected[0]));
}

TEST(GroundingSelection, OverlongQuestionNamesNothingAndKeepsHistoryInOrder) {
  // One byte over the limit makes the question unusable. Groups then keep the order of the earlier
  // passages, and the hit on row 3 is not added, although its source is also "Mars".
  const std::string question(kMaxUsableQuestionBytes + 1, 'a');
  auto s = select_grounding_candidates(
      candidates({earlier(1, "Mars", "Mars is red."), earlier(2, "Venus", "Venus is hot.")},
                 {hit(3, "Mars", "Mars has two moons.")}),
      question);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->selected.size(), 2u);
  EXPECT_EQ(title_of(s->selected[0]), "Mars");
  EXPECT_EQ(title_of(s->selected[1]), "Venus");
  EXPECT_TRUE(std::holds_alternative<HistoricalPassage>(s->selected[0]));
}

TEST(GroundingSelection, ThirdPackPassageIsDiscarded) {
  auto s = select_grounding_candidates(
      candidates({earlier(1, "Mars", "Mars is red."), earlier(2, "Venus", "Venus is hot.")},
                 {hit(3, "Earth", "Earth has water.")}),
      "Compare Mars, Venus and Earth");
  ASSERT_TRUE(s);
  // Three pack sources compete for two places. The one that comes after the limit goes into
  // neither list, so the sum is 2 and not 3.
  EXPECT_EQ(s->selected.size() + s->unselected_history.size(), 2u);
}

TEST(GroundingSelection, ATimeExpressionDoesNotWantTheEarlierAnswer) {
  const auto c = candidates({earlier(1, "Mars", "Mars is red.")}, {hit(2, "Venus", "Venus is hot.")});
  // Nothing is named, the question does not point back and a hit has text, so history is not
  // wanted: Venus is selected, and Mars is set aside for fitting to add back.
  auto timed = select_grounding_candidates(c, "What happened this week?");
  ASSERT_TRUE(timed);
  ASSERT_EQ(timed->selected.size(), 1u);
  EXPECT_EQ(title_of(timed->selected[0]), "Venus");
  ASSERT_EQ(timed->unselected_history.size(), 1u);

  // The same candidates with a question that points back: Mars is selected and the Venus hit is
  // excluded. An excluded hit has no earlier passage to keep, so the unselected history is empty.
  auto back = select_grounding_candidates(c, "Tell me more about that");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->selected.size(), 1u);
  EXPECT_EQ(title_of(back->selected[0]), "Mars");
  EXPECT_TRUE(back->unselected_history.empty());
}

TEST(GroundedFit, PinnedForms) {
  EXPECT_EQ(render_source_excerpt(CurrentPassage{hit(1, "Moon", "  \n ")}).error(), "Current source has no usable text");
  auto one = render_source_excerpt(CurrentPassage{hit(1, "Moon", "éclipse")});
  ASSERT_TRUE(one);
  // The expected passage is the first character alone, whole although "é" takes two bytes in
  // UTF-8.
  EXPECT_EQ(one->passages, std::vector<std::string>{"é"});

  const std::string current(80, 'c');
  // The reference is built from 40 bytes of 'x', then the stored passage is replaced by one of
  // `joined` bytes, so the two lengths vary independently. The letters show which text a result
  // came from: 'c' the current hit, 'x' the earlier passage.
  auto pin = [&](std::size_t joined) {
    auto r = earlier(1, "Moon", std::string(40, 'x'));
    r.passages = {std::string(joined, 'x')};
    return render_source_excerpt(RefreshedPassage{hit(1, "Moon", current), r});
  };
  // At 60 stored bytes the expected form is 40 bytes of current text, as long as the text the
  // reference was built from; at 30 it is the shorter stored passage itself.
  EXPECT_EQ(pin(60)->passages, std::vector<std::string>{std::string(40, 'c')});
  EXPECT_EQ(pin(30)->passages, std::vector<std::string>{std::string(30, 'x')});
}

TEST(GroundedFit, BlockOfTheNamedSourceFitsAndIsCovered) {
  auto s = select_grounding_candidates(
      candidates({}, {hit(1, "Berlin", "Berlin is the capital of Germany.")}), "How big is Berlin?");
  ASSERT_TRUE(s);
  testing::FakeServices services;
  auto fitted = fit_grounded_context(*s, {"You are helpful.", "How big is Berlin?", 1000, true, {}}, services);
  ASSERT_TRUE(fitted) << fitted.error().message();
  ASSERT_TRUE(fitted->knowledge);
  EXPECT_NE(fitted->knowledge->text.find("Berlin is the capital of Germany."), std::string::npos);
  EXPECT_EQ(fitted->knowledge->sources.size(), 1u);
  EXPECT_GT(fitted->knowledge_tokens, 0u);
  EXPECT_FALSE(fitted->trimmed);
  auto covered = fitted_referenced_passages(*s, fitted->knowledge);
  ASSERT_TRUE(covered);
  EXPECT_EQ(covered->front().passages, std::vector<std::string>{"Berlin is the capital of Germany."});

  // A selection without passages cannot account for the source in the block, so coverage is an
  // error and not an empty list.
  GroundingSelection empty;
  EXPECT_EQ(fitted_referenced_passages(empty, fitted->knowledge).error(),
            "Fitted source coverage could not be verified");
}

TEST(GroundedFit, BudgetsDecideWhatStays) {
  auto s = select_grounding_candidates(
      candidates({}, {hit(1, "Berlin", "Berlin is the capital of Germany. " + std::string(2000, 'b'))}),
      "How big is Berlin?");
  ASSERT_TRUE(s);
  testing::FakeServices services;
  // The passage has 34 + 2000 = 2034 bytes, so a block under 2000 bytes shows that the text was
  // cut while the source kept its place.
  auto small = fit_grounded_context(*s, {"You are helpful.", "How big is Berlin?", 200, true, {}}, services);
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_TRUE(small->trimmed);
  ASSERT_TRUE(small->knowledge);
  EXPECT_LT(small->knowledge->text.size(), 2000u);

  // Here the question alone is too long for the budget. Dropping sources cannot make room, so the
  // result is an error and not a prompt without knowledge.
  auto none = fit_grounded_context(*s, {"You are helpful.", std::string(4000, 'q'), 200, true, {}}, services);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), PreparationError::Kind::current_too_long);
}

TEST(GroundedFit, KnowledgePlacement) {
  retrieval::KnowledgeContext block{"BLOCK", {}, {}};
  // The flag decides which part carries the block: true puts it before the question, false after
  // the system text, with a blank line between and the other part untouched.
  auto in_user = compose_grounded_prompt(true, "sys", "question", block);
  EXPECT_EQ(in_user.system, "sys");
  EXPECT_EQ(in_user.current, "BLOCK\n\nquestion");
  auto in_system = compose_grounded_prompt(false, "sys", "question", block);
  EXPECT_EQ(in_system.system, "sys\n\nBLOCK");
  EXPECT_EQ(in_system.current, "question");
}

// High half first, two lowercase digits per byte, so 0x0a gives "0a" and 32 bytes give 64
// characters. Dropping a leading zero would break the comparison with sha256_hex.
std::string hex(const BlockDigest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(GroundedFit, ContextRecordReusesAnEqualEarlierBlock) {
  const retrieval::KnowledgeContext block{"BLOCK", {}, {}};
  // Pins the exact bytes that are hashed: field order, no spaces, and empty lists written out. A
  // change to any of these alters the digest, and anchors made before it would no longer match.
  EXPECT_EQ(hex(knowledge_context_digest(block)),
            retrieval::sha256_hex(R"({"text":"BLOCK","sources":[],"included_passages":[]})"));
  retrieval::KnowledgeContext cited = block;
  cited.sources.push_back(page("Moon"));
  // The block's text is unchanged here; an added source is enough to give another digest.
  EXPECT_NE(knowledge_context_digest(cited), knowledge_context_digest(block));

  // Question 1 got the block; its reply was saved; question 3 gets an equal block.
  const auto history = testing::chat({"first question", "an answer", "second question"});
  // The anchor's prefix ends with the question it names, so the fingerprint covers one message and
  // not the answer after it.
  const GroundingAnchor earlier{history_fingerprint(std::span(history).first(1)), history[0].id,
                                knowledge_context_digest(block)};
  auto record = build_grounded_context_record(block, earlier, history);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, "BLOCK");
  // The new record is attached to the last message, so its own fingerprint covers the entire
  // history, whereas `previous` keeps the shorter prefix.
  EXPECT_EQ(record->prefix_fingerprint, history_fingerprint(history));
  EXPECT_EQ(record->message_id, history[2].id);
  EXPECT_EQ(record->previous, earlier);
  const auto context = grounded_context_of(*record);
  EXPECT_EQ(context.text.earlier_question, history[0].id);
  EXPECT_EQ(context.earlier_evidence, earlier);
  EXPECT_EQ(context.current_evidence, (GroundingAnchor{record->prefix_fingerprint, history[2].id, record->digest}));

  struct Case {
    const char* name;
    GroundingAnchor previous;
    std::vector<HistoryMessage> history;
  };
  auto edited = history;
  // The message id is unchanged in the copy; the edited text alone makes the prefix fingerprint
  // differ.
  edited[0].text = "first question, edited";
  // The fingerprint is recomputed for two messages so that it agrees with the id. What rules this
  // anchor out is that it sits on an answer and not on a question.
  GroundingAnchor on_answer = earlier;
  on_answer.message_id = history[1].id;
  on_answer.prefix_fingerprint = history_fingerprint(std::span(history).first(2));
  GroundingAnchor other_block = earlier;
  other_block.digest = knowledge_context_digest(cited);
  const std::vector<Case> cases = {
      {"another block", other_block, history},
      {"the question was edited", earlier, edited},
      {"attached to an answer", on_answer, history},
      {"its message left the path", earlier, testing::chat({"x", "y", "z"})},
  };
  for (const auto& c : cases) {
    // An anchor that does not hold is no error: the record is still built, without a link to an
    // earlier question.
    auto fresh = build_grounded_context_record(block, c.previous, c.history);
    ASSERT_TRUE(fresh) << c.name;
    EXPECT_FALSE(fresh->previous) << c.name;
    EXPECT_FALSE(grounded_context_of(*fresh).text.earlier_question) << c.name;
  }
  // An empty history has no question to attach the block to, so this does fail.
  EXPECT_EQ(build_grounded_context_record(block, earlier, {}).error().kind(), PreparationError::Kind::invalid_history);
}

}  // namespace
}  // namespace avno::conversation
