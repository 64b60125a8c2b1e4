// Which sources a question names, and what a follow-up question carries over.
#include "assistant/conversation/followup.h"

#include <gtest/gtest.h>

#include "assistant/conversation/conversation_test_support.h"
#include "assistant/conversation/source_names.h"
#include "assistant/retrieval/citation.h"
#include "assistant/retrieval/passage.h"

namespace avno::conversation {
namespace {

using testing::chat;

// The title goes into both the citation title and the end of the page address. Tests can then
// change the title alone, and the address still tells which page was named.
records::GroundedSource page(std::string title) {
  return {records::GroundedSource::AvnoPack{{"simplewiki", "Simple Wikipedia", "Encyclopedia", title,
                                            "https://simple.wikipedia.org/wiki/" + title, "CC BY-SA 4.0",
                                            "https://creativecommons.org/licenses/by-sa/4.0/"}}};
}

// Row and hash are the same for each hit, so hits differ only in their source page, which is what
// the follow-up decision compares.
records::GroundedExcerpt hit(std::string title) {
  return {{records::PackPassageLocator{"simplewiki", std::string(64, 'a'), 9}}, 0.5f, page(title), "text"};
}

records::IncludedPassage followup_passage(std::uint32_t row) {
  return *retrieval::full_text_passage({records::PackPassageLocator{"simplewiki", std::string(64, 'a'), row}},
                                       "passage " + std::to_string(row));
}

std::set<std::string> titles_named(std::string_view question, const std::vector<records::GroundedSource>& earlier,
                                   const std::vector<records::GroundedExcerpt>& excerpts) {
  std::set<std::string> out;
  // Keeps what follows the last slash of the key, such as "New_York". Without a slash, rfind gives
  // npos, adding 1 wraps to 0 and the whole string is kept.
  for (const auto& key : named_source_keys(question, earlier, excerpts)) out.insert(key.second.substr(key.second.rfind('/') + 1));
  return out;
}

TEST(NamedSources, TitlesAndDistinctiveWords) {
  const std::vector<records::GroundedSource> earlier{page("York"), page("New_York")};
  // "New York" as the title of New_York covers "York": the longer title wins.
  auto new_york = page("New_York");
  std::get<records::GroundedSource::AvnoPack>(new_york.source).citation.title = "New York";
  EXPECT_EQ(titles_named("What is the population of New York?", {page("York"), new_york}, {}),
            (std::set<std::string>{"New_York"}));
  // The shorter title is named when it stands alone; the word it shares with "New York" does not
  // name that page as well.
  EXPECT_EQ(titles_named("Is York old?", {page("York"), new_york}, {}), (std::set<std::string>{"York"}));
  // A word both titles share names neither; short and generic words name nothing.
  auto old_york = page("Old_York");
  std::get<records::GroundedSource::AvnoPack>(old_york.source).citation.title = "Old York";
  EXPECT_EQ(titles_named("york", {new_york, old_york}, {}), (std::set<std::string>{}));
  EXPECT_EQ(titles_named("the source of an ox", {page("Ox")}, {hit("Source")}), (std::set<std::string>{}));
  // Current excerpts can be named just like earlier sources, and letter case does not matter:
  // "mars" finds the hit "Mars", while neither York page is named.
  EXPECT_EQ(titles_named("tell me about mars", earlier, {hit("Mars")}), (std::set<std::string>{"Mars"}));
}

class FollowupTest : public ::testing::Test {
 protected:
  // Builds two answers, at indexes 1 and 3, that both cite the Moon page, with the question last.
  // The source blocks are added before fitting runs, so the fingerprints are taken over the
  // finished answers.
  void SetUp() override {
    history_ = chat({"Tell me about the Moon", "answer one", "And Mars?", "answer two", "question"});
    history_[1].text = *retrieval::append_grounded_sources_block("answer one", {page("Moon")});
    history_[3].text = *retrieval::append_grounded_sources_block("answer two", {page("Moon")});
    evidence_ = {fitting(1, 1), fitting(3, 3)};
  }
  // The prefix includes the answer itself, hence at + 1. SetUp gives each passage the index of its
  // answer as row, so a carried row tells which answer was chosen.
  records::AnswerEvidence fitting(std::size_t at, std::uint32_t row) {
    return {history_[at].id, history_fingerprint(std::span(history_).first(at + 1)), {followup_passage(row)}};
  }
  // The rows carried over.
  std::vector<std::uint64_t> carried(std::string question, const std::vector<records::GroundedExcerpt>& excerpts = {}) {
    // Only the last message changes, and it lies outside the prefixes of both records, so their
    // fingerprints still fit.
    history_.back().text = question;
    std::vector<std::uint64_t> rows;
    for (const auto& p : resolve_followup_sources(history_, evidence_, question, excerpts))
      rows.push_back(std::get<records::PackPassageLocator>(p.locator.locator).row);
    return rows;
  }
  std::vector<HistoryMessage> history_;
  std::vector<records::AnswerEvidence> evidence_;
};

TEST_F(FollowupTest, CarriesTheNewestFittingAnswersPassages) {
  EXPECT_EQ(carried("and what about its population?"), (std::vector<std::uint64_t>{3}));
  // A stale fingerprint is passed over for an older fitting record.
  evidence_[1].prefix_fingerprint = std::string(64, '0');
  EXPECT_EQ(carried("and what about its population?"), (std::vector<std::uint64_t>{1}));
  // A record naming a user message, or none fitting at all: nothing.
  evidence_ = {records::AnswerEvidence{history_[2].id, history_fingerprint(std::span(history_).first(3)), {followup_passage(2)}}};
  // The fingerprint of this record is right, but message 2 is the user's, so the sender check
  // alone rejects it.
  EXPECT_TRUE(carried("and its population?").empty());
  EXPECT_TRUE(resolve_followup_sources({}, evidence_, "it", {}).empty());
}

TEST_F(FollowupTest, KeepsUnlessEveryNamedSourceWasFoundAgain) {
  EXPECT_EQ(carried("How big is it?", {hit("Mars")}), (std::vector<std::uint64_t>{3}));
  // Mars is named and found again, so "my" alone makes the passages carry over.
  EXPECT_EQ(carried("How far is Mars from my house?", {hit("Mars")}), (std::vector<std::uint64_t>{3}));
  // The question names the Moon, known from the sources of answer two, but the search found only
  // Mars.
  EXPECT_EQ(carried("How heavy is the Moon?", {hit("Mars")}), (std::vector<std::uint64_t>{3}));
  // This question names no source at all, which also keeps the earlier passages.
  EXPECT_EQ(carried("How far away?", {hit("Mars")}), (std::vector<std::uint64_t>{3}));
  // Every named source was found and nothing refers back, so the new excerpts replace the old
  // passages.
  EXPECT_TRUE(carried("How far is Mars?", {hit("Mars")}).empty());
  // A temporal "this" is no reference back.
  EXPECT_TRUE(carried("What did Mars do this week?", {hit("Mars")}).empty());
  // Passages that no longer validate are never carried.
  evidence_[1].passages.clear();
  // An empty list fails validation. The newest record already ends the search with nothing,
  // whatever the older one holds.
  evidence_[0].passages.clear();
  EXPECT_TRUE(carried("How big is it?").empty());
}

}  // namespace
}  // namespace avno::conversation
