/*
 * Pins the terms, excerpt order, byte offsets and limits of the lookup with short chats built in
 * memory. The message indexes are positions in the list given to chat, which alternates user and
 * assistant messages. The caller's check is a callback that succeeds, except in the cancellation
 * case at the end.
 */
#include "assistant/conversation/lookup.h"

#include <gtest/gtest.h>

#include "assistant/conversation/conversation_test_support.h"

namespace avno::conversation {
namespace {

using testing::chat;
using testing::test_uuid;

const StillCurrent kCurrent = [] { return Prepared<void>(); };

std::vector<std::string> texts(const std::vector<LookupTerm>& terms) {
  std::vector<std::string> out;
  for (const auto& t : terms) out.push_back(t.text);
  return out;
}

TEST(LookupTest, Terms) {
  // The quoted phrase comes first as one term, then the remaining words in question order,
  // including those inside the quotes.
  auto terms = lookup_terms("Tell me what you said about \u201cproject Hummingbird\u201d");
  EXPECT_EQ(texts(terms), (std::vector<std::string>{"project Hummingbird", "about", "project", "Hummingbird"}));
  EXPECT_TRUE(terms[0].specific);
  EXPECT_TRUE(terms[0].long_term);
  EXPECT_FALSE(terms[1].specific);
  // Duplicates are dropped without regard to case and the first spelling stays, so the later
  // "budget" adds no term.
  EXPECT_EQ(texts(lookup_terms("Did you mention \"Budget\" or budget?")),
            (std::vector<std::string>{"Budget", "mention"}));
  EXPECT_TRUE(lookup_terms("what is it? a b c !").empty());
  auto specific = lookup_terms("INV-2041 and 2.4.1");
  ASSERT_EQ(specific.size(), 2u);
  EXPECT_TRUE(specific[0].specific && specific[1].specific);
}

TEST(LookupTest, CandidatesKindsAndPairs) {
  auto h = chat({"my carburetor is loud", "check the carburetor jets", "car noise", "about the car", "invoice INV-2041",
                 "paid", "other"});
  auto found = conversation_lookup(h, "carburetor", kCurrent);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->excerpts.size(), 2u);  // newest first, then its paired question
  EXPECT_EQ(found->excerpts[0].message_index, 1u);
  EXPECT_EQ(found->excerpts[1].message_index, 0u);
  // "car" has three characters and is not specific, so it finds nothing although messages 2 and 3
  // contain the word.
  EXPECT_TRUE(conversation_lookup(h, "car", kCurrent)->excerpts.empty());

  // A matching question brings its answer along: "paid" holds no term but follows message 4.
  found = conversation_lookup(h, "INV-2041", kCurrent);
  ASSERT_EQ(found->excerpts.size(), 2u);
  EXPECT_EQ(found->excerpts[0].excerpt.speaker, "user");
  EXPECT_EQ(found->excerpts[1].excerpt.text, "paid");

  found = conversation_lookup(h, "what was " + test_uuid(7).to_string(), kCurrent);
  ASSERT_FALSE(found->excerpts.empty());
  EXPECT_EQ(found->excerpts[0].message_index, 6u);  // kind 3 without any term match
}

TEST(LookupTest, WindowsLimitsAndRendering) {
  std::string text(3000, 'x');
  // The token itself starts at byte 1001, after the space; the window opens 128 bytes earlier, at
  // 873, and is 512 bytes long.
  text.replace(1000, 9, " TOKEN99 ");
  auto h = chat({text});
  auto found = conversation_lookup(h, "TOKEN99", kCurrent);
  ASSERT_EQ(found->excerpts.size(), 1u);
  EXPECT_EQ(found->excerpts[0].excerpt.start_utf8, 873u);
  EXPECT_EQ(found->excerpts[0].excerpt.end_utf8, 873u + 512);
  EXPECT_TRUE(found->excerpts[0].excerpt.truncated);

  EXPECT_TRUE(conversation_lookup(h, std::string(6145, 'a'), kCurrent)->scan_incomplete);
  EXPECT_FALSE(conversation_lookup(h, std::string(6144, 'a'), kCurrent)->scan_incomplete);

  LookupResult empty;
  EXPECT_EQ(render_lookup_excerpts(empty, "now", 0), "now");
  empty.scan_incomplete = true;
  // The preamble and its line feed fill bytes 0 to 286, so the JSON begins at 287.
  const std::string block = render_lookup_excerpts(empty, "now", 0);
  EXPECT_EQ(block.substr(287), "{\"excerpts\":[],\"scan_incomplete\":true}\n\nnow");
  EXPECT_EQ(block[286], '\n');

  std::vector<std::string> many(600, "alpha beta");
  auto crowded = conversation_lookup(chat(many), "alpha beta", kCurrent);
  EXPECT_TRUE(crowded->scan_incomplete);
  EXPECT_EQ(crowded->scanned_messages, 512u);
}

TEST(LookupTest, FollowupNeedsACue) {
  auto h = chat({"the budget is 40", "ok", "budget 50", "ok"});
  // The dereference reaches the inner optional: a question without a cue is a successful call with
  // no result, not an error.
  EXPECT_FALSE(*conversation_lookup_followup(h, "the budget?", kCurrent));
  auto found = conversation_lookup_followup(h, "what budget did I say earlier?", kCurrent);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->excerpts.size(), 2u);
  const StillCurrent cancelled = [] { return Prepared<void>(std::unexpected(PreparationError::cancelled())); };
  EXPECT_EQ(conversation_lookup(h, "budget", cancelled).error().kind(), PreparationError::Kind::cancelled);
}

}  // namespace
}  // namespace avno::conversation
