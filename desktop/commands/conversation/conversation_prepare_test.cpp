// conversation_prepare in process, on a real chat database and the scripted fixture model: the
// window limit, dropping a closed window's entry, and the token checks that follow.
#include "desktop/commands/conversation/conversation_prepare.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/chat_sessions.h"
#include "assistant/db/chat/todo_reply_save.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "desktop/commands/chat_db/finish_reply.h"
#include "desktop/commands/conversation/preparation_checks.h"
#include "desktop/commands/llm/llm_commands.h"
#include "libs/build_paths/build_paths.h"

namespace avno::desktop::conversation {
namespace {

namespace fs = std::filesystem;

// Each test starts with its own database file, the scripted model with a context of 3072, and one
// session whose only message is the user's "hi". The tests differ in what they add to the path or
// change in the shared states.
class ConversationPrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. Tests in one process share the name, so leftovers
    // are removed first.
    dir_ = fs::temp_directory_path() / ("avno-prepare-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::open_chat_db(dir_ / "chat.db", core::SecretBytes(std::vector<std::uint8_t>(32, 7)));
    ASSERT_TRUE(db);
    db_ = *db;
    *db_state_.db->lock_ignoring_poison() = db_;
    // The model has to be loaded before the context can be created on it.
    ASSERT_TRUE(shell::block_on(llm::llm_load_model(
        llm_, ::avno::build_paths::resource_dir(),
        {avno::llm::testing::tiny_model_files().scripted_chat.string(), 0, {}, {}})));
    ASSERT_TRUE(
        shell::block_on(llm::llm_create_context(llm_, ::avno::build_paths::resource_dir(), {.context_size = 3072})));
    auto session = db::create_session(*db_, "t");
    ASSERT_TRUE(session);
    session_ = session->session_uuid;
    auto message = db::insert_message(*db_, session_, "self", "hi", std::nullopt, {});
    ASSERT_TRUE(message);
    // The start of the path in each request; later messages are attached below it.
    question_ = message->message_uuid;
  }
  void TearDown() override {
    // Both handles to the database are released before its directory is deleted.
    db_state_.db->lock_ignoring_poison()->reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // A request that passes the checks as it stands: the path ends at the stored "hi", and both
  // texts equal it. The epoch is read at the time of the call, so a request built before the epoch
  // moves is out of date afterwards.
  Request request(const std::string& token) {
    Request r;
    r.session_uuid = session_;
    r.path = {question_};
    r.system = "s";
    r.current = "hi";
    r.expected_user_text = "hi";
    r.max_tokens = 64;
    r.preparation_token = token;
    r.cancellation_epoch = llm_.retrieval_epoch->load();
    return r;
  }
  // Ignores progress events and passes no follow-up store, which is enough for requests without a
  // resolution token.
  std::expected<PreparedConversation, CommandError> prepare(const std::string& window, const std::string& token) {
    return shell::block_on(conversation_prepare(state_, llm_, db_state_, window, [](std::string_view, std::string_view) {},
                                request(token)));
  }

  fs::path dir_;
  std::shared_ptr<db::ChatDb> db_;
  chat_db::ChatDbState db_state_;
  llm::State llm_;
  State state_;
  json::Uuid session_;
  json::Uuid question_;
};

// Windows w0 to w7 fill the map and w8 is refused. Preparing w3 again succeeds, since its own
// entry makes room for the new one; once w3 is dropped, w8 takes the free place. All of them use
// one token, because entries are kept by window and not by token.
TEST_F(ConversationPrepareTest, EightWindowsAtMostAndAClosedWindowMakesRoom) {
  const std::string token = "00000000000040008000000000000001";  // 32 digits are accepted too
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(prepare("w" + std::to_string(i), token)) << i;
  auto ninth = prepare("w8", token);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), (CommandError{"Too many active chat windows", "conversation"}));
  EXPECT_TRUE(prepare("w3", token));  // a window with an entry may always prepare again
  drop_prepared_conversation(state_, "w3");
  EXPECT_TRUE(prepare("w8", token));
  // The token is right, but w8 now has the place and w3 has no entry, hence "expired" and not
  // "changed".
  auto gone = take_prepared_conversation(state_, db_state_, "w3", token);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Conversation preparation has expired; retry the reply");
}

// Breaks one condition at a time, the token, the retrieval epoch and the database handle, and
// shows which message each one gives.
TEST_F(ConversationPrepareTest, TokensGoStaleWithTheModelTheEpochAndTheDatabase) {
  const std::string token = "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a11";
  ASSERT_TRUE(prepare("main", token));
  auto check = [&] {
    return check_preparation_for_generation(state_, db_state_, "main", token, llm_.model_state_epoch.load(),
                                            llm_.retrieval_epoch->load());
  };
  EXPECT_TRUE(check());
  // A request made before a cancel-all is refused and leaves the window's entry in place.
  auto late = request(token);
  // One ahead instead of behind. The comparison is for inequality, so a difference in either
  // direction is refused.
  late.cancellation_epoch = llm_.retrieval_epoch->load() + 1;
  auto refused = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {},
                                      late));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CommandError{"Conversation preparation was cancelled", "cancelled"}));
  // The epoch is compared before the window's old entry is erased, so the refused request costs
  // nothing.
  EXPECT_TRUE(check());
  // A wrong token gives the same message as a moved epoch.
  EXPECT_EQ(check_preparation_for_generation(state_, db_state_, "main", "other", llm_.model_state_epoch.load(),
                                             llm_.retrieval_epoch->load())
                .error()
                .message,
            "Conversation or model changed; retry the reply");
  // The entry stays in the map but carries the old epoch. The next prepare reads the new value
  // through request() and so makes a valid entry again.
  llm_.retrieval_epoch->fetch_add(1);
  EXPECT_EQ(check().error().message, "Conversation or model changed; retry the reply");
  ASSERT_TRUE(prepare("main", token));
  // The same file and key, but a new ChatDb object. The check goes by the open handle, not by the
  // file behind it.
  auto reopened = db::open_chat_db(dir_ / "chat.db", core::SecretBytes(std::vector<std::uint8_t>(32, 7)));
  ASSERT_TRUE(reopened);
  *db_state_.db->lock_ignoring_poison() = *reopened;
  EXPECT_EQ(check().error().message, "Conversation database changed; retry the reply");
  // A refused take leaves the entry where it is. That is why the take below succeeds as soon as
  // the old handle is back.
  EXPECT_EQ(take_prepared_conversation(state_, db_state_, "main", token).error().message,
            "Conversation database changed; retry the reply");
  *db_state_.db->lock_ignoring_poison() = db_;
  EXPECT_TRUE(take_prepared_conversation(state_, db_state_, "main", token));
  // The successful take removed the entry, so the same token now finds nothing.
  EXPECT_EQ(take_prepared_conversation(state_, db_state_, "main", token).error().message,
            "Conversation preparation has expired; retry the reply");
}

// Moves the epoch in the middle of a preparation, when the check before the work has already
// passed, and expects the later checks to stop it before a memory is written.
TEST_F(ConversationPrepareTest, ACancelDuringTheMemorySummaryStoresNothing) {
  // Three long turns before the question, so that the first one must be folded into a memory.
  std::vector<json::Uuid> path{question_};
  // With its two-character label each message has 502 characters, so the six together have 3012.
  const std::string filler(500, 'x');
  for (int i = 0; i < 6; ++i) {
    // Even numbers are replies, because m0 follows the user's "hi". Each message names the last
    // one in the path as its parent, which makes one unbranched chain.
    auto m = db::insert_message(*db_, session_, i % 2 == 0 ? "other" : "self", "m" + std::to_string(i) + filler,
                                path.back(), {});
    ASSERT_TRUE(m);
    path.push_back(m->message_uuid);
  }
  auto last = db::insert_message(*db_, session_, "self", "now?", path.back(), {});
  path.push_back(last->message_uuid);
  Request r = request("6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a11");
  r.path = path;
  // Both texts must change along with the path, since its last message is now "now?" and the
  // stored text is compared with the expected one.
  r.current = r.expected_user_text = "now?";
  int announced = 0;
  // The cancel-all arrives as the summary is announced, before the model writes it.
  auto cancelled = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main",
                                        [&](std::string_view event, std::string_view) {
                                          // The emitter is called from within the preparation, so
                                          // the epoch moves exactly between the announcement and
                                          // the writing. The counter limits this to the first
                                          // event.
                                          if (event == "conversation-progress" && ++announced == 1)
                                            llm_.retrieval_epoch->fetch_add(1);
                                        },
                                        r));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), (CommandError{"Conversation preparation was cancelled", "cancelled"}));
  // Exactly one announcement: the preparation didn't go on to a further summary after the cancel.
  EXPECT_EQ(announced, 1);
  auto row = db::backend_query_row(db_->backend(), "SELECT conversation_state FROM sessions WHERE session_uuid = ?",
                                   {session_.to_string()});
  // The column is still NULL, so no part of a memory was saved for the session.
  EXPECT_TRUE(std::holds_alternative<db::SqlNull>((**row)[0]));

}

// Three hits are refused and two pass, although the three texts of 26 bytes add up to only 78.
TEST_F(ConversationPrepareTest, CandidatesOverTheLimitsOfOneAnswerAreRefused) {
  auto r = request("6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a12");
  records::GroundedExcerpt hit{{records::PackPassageLocator{"simplewiki", std::string(64, 'a'), 1}}, 0.5f,
                               {records::GroundedSource::AvnoPack{{"simplewiki", "Simple Wikipedia", "Encyclopedia",
                                                                   "Moon", "https://simple.wikipedia.org/wiki/Moon",
                                                                   "CC BY-SA 4.0",
                                                                   "https://creativecommons.org/licenses/by-sa/4.0/"}}},
                               "The Moon orbits the Earth."};
  r.grounding_candidates = records::GroundingCandidates{{}, {hit, hit, hit}, 6000};
  auto refused = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (CommandError{"Source candidates exceed the supported preparation limits", "conversation"}));
  // The same request and token can be used again, as the refusal came before an entry was stored.
  r.grounding_candidates->searched.pop_back();
  EXPECT_TRUE(shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r)));
}

// The question is a bare "hi" and only history_query mentions the Moon, so this also shows that
// candidates are selected by the query when there is one.
TEST_F(ConversationPrepareTest, NamedSourceReachesThePromptAndTheTurn) {
  auto r = request("6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a13");
  r.current = r.expected_user_text = "hi";
  records::GroundedExcerpt hit{{records::PackPassageLocator{"simplewiki", std::string(64, 'a'), 1}}, 0.5f,
                               {records::GroundedSource::AvnoPack{{"simplewiki", "Simple Wikipedia", "Encyclopedia",
                                                                   "Moon", "https://simple.wikipedia.org/wiki/Moon",
                                                                   "CC BY-SA 4.0",
                                                                   "https://creativecommons.org/licenses/by-sa/4.0/"}}},
                               "The Moon orbits the Earth."};
  r.grounding_candidates = records::GroundingCandidates{{}, {hit}, 6000};
  r.history_query = "What does the Moon orbit?";
  auto prepared = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_TRUE(prepared) << prepared.error().message;
  std::string prompt;
  // Joins all messages because the block may stand in the system text or in the user's message,
  // depending on the worker; this test doesn't care which.
  for (const auto& m : prepared->messages) prompt += m.content + "\n";
  EXPECT_NE(prompt.find("----- BEGIN KNOWLEDGE CONTEXT -----"), std::string::npos);
  EXPECT_NE(prompt.find("The Moon orbits the Earth."), std::string::npos);
  auto entry = take_prepared_conversation(state_, db_state_, "main", r.preparation_token);
  ASSERT_TRUE(entry);
  ASSERT_EQ((*entry)->turn->sources.size(), 1u);
  ASSERT_EQ((*entry)->turn->passages.size(), 1u);
  // The turn keeps the locator of the passage, so a reply can be traced to the exact place it came
  // from.
  EXPECT_EQ((*entry)->turn->passages[0].locator, hit.locator);

  // A search hit that the question does not name still fills the room left.
  r.history_query = "Say something";
  prepared = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_TRUE(prepared);
  prompt.clear();
  for (const auto& m : prepared->messages) prompt += m.content + "\n";
  EXPECT_NE(prompt.find("The Moon orbits the Earth."), std::string::npos);
}

// Follows the block through five preparations with saved replies between them: a first block, the
// same sources again, other sources, none, and the other sources once more. The anchor left by the
// last saved reply decides whether a block stays at an earlier question or goes with the newest.
TEST_F(ConversationPrepareTest, AnEqualBlockStaysWhereTheLastSavedReplyHadIt) {
  const records::GroundedExcerpt hit{
      {records::PackPassageLocator{"simplewiki", std::string(64, 'a'), 1}}, 0.5f,
      {records::GroundedSource::AvnoPack{{"simplewiki", "Simple Wikipedia", "Encyclopedia", "Moon",
                                          "https://simple.wikipedia.org/wiki/Moon", "CC BY-SA 4.0",
                                          "https://creativecommons.org/licenses/by-sa/4.0/"}}},
      "The Moon orbits the Earth."};
  const std::string block_start = "----- BEGIN KNOWLEDGE CONTEXT -----";
  // Shares ownership of nothing, so releasing it doesn't delete db_state_, which belongs to the
  // fixture and outlives it.
  const auto unowned_db_state = std::shared_ptr<chat_db::ChatDbState>(std::shared_ptr<void>(), &db_state_);
  // Handed to the save as its way to fetch the prepared turn. It removes the entry, so each saved
  // reply needs a preparation of its own.
  auto take = [&](const std::string& token) { return take_prepared_conversation(state_, db_state_, "main", token); };
  // Returns the id of the saved reply for the path. It uses EXPECT because ASSERT can only return
  // from a function without a value; after a failure it gives a default id.
  auto save = [&](const std::string& token, const std::string& text) {
    auto saved = chat_db::chat_db_finish_reply(unowned_db_state, take, {token, text});
    EXPECT_TRUE(saved) << saved.error().message;
    return saved ? *json::Uuid::parse(saved->message.message_uuid) : json::Uuid();
  };
  // Attaches the question to the last message of the path, so the id of the saved reply has to be
  // pushed before this is called.
  auto ask = [&](Request& r, const std::string& text) {
    auto asked = db::insert_message(*db_, session_, "self", text, r.path.back(), {});
    ASSERT_TRUE(asked);
    r.path.push_back(asked->message_uuid);
    r.current = r.expected_user_text = text;
  };

  auto r = request("6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a15");
  r.grounding_candidates = records::GroundingCandidates{{}, {hit}, 6000};
  auto first = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_TRUE(first) << first.error().message;
  // This worker gets the block in the user's message, ahead of the question, and the system text
  // stays as it was.
  EXPECT_TRUE(first->messages.back().content.starts_with(block_start));
  r.path.push_back(save(r.preparation_token, "It orbits the Earth."));

  // The next question with the same sources: the block stays before the first question, and the
  // new one goes alone.
  ask(r, "and the Sun?");
  r.preparation_token = "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a16";
  auto second = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_TRUE(second) << second.error().message;
  // System text, first question, its reply and the new question.
  ASSERT_EQ(second->messages.size(), 4u);
  EXPECT_TRUE(second->messages[1].content.starts_with(block_start)) << second->messages[1].content;
  // The question follows the block after a blank line, with its own text unchanged.
  EXPECT_TRUE(second->messages[1].content.ends_with("\n\nhi"));
  EXPECT_EQ(second->messages.back().content, "and the Sun?");

  // Other sources make a new block, which goes with the new question.
  auto other = hit;
  other.text = "The Sun is a star.";
  other.locator = {records::PackPassageLocator{"simplewiki", std::string(64, 'a'), 2}};
  r.grounding_candidates = records::GroundingCandidates{{}, {other}, 6000};
  r.preparation_token = "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a17";
  auto third = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_TRUE(third) << third.error().message;
  // The new block differs from the one the anchor holds, so the first question goes back to its
  // plain text and only the newest one carries a block.
  EXPECT_EQ(third->messages[1].content, "hi");
  EXPECT_TRUE(third->messages.back().content.starts_with(block_start));
  EXPECT_NE(third->messages.back().content.find("The Sun is a star."), std::string::npos);

  // Once a reply without sources was saved, nothing is kept in place: the same sources again
  // go with the newest question.
  r.path.push_back(save(r.preparation_token, "It is a star."));
  // The path is now "hi", reply, "and the Sun?", reply. Its size of 4 minus 2 gives index 2, the
  // Sun question; it is taken here because the path grows below.
  const std::size_t sun_question = r.path.size() - 2;
  ask(r, "thanks");
  // A preparation without candidates has no block, and saving its reply leaves no anchor for the
  // next turn.
  r.grounding_candidates.reset();
  r.preparation_token = "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a18";
  auto plain = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_TRUE(plain) << plain.error().message;
  r.path.push_back(save(r.preparation_token, "You are welcome."));
  ask(r, "the Sun once more?");
  r.grounding_candidates = records::GroundingCandidates{{}, {other}, 6000};
  r.preparation_token = "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a19";
  auto again = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_TRUE(again) << again.error().message;
  // One is added for the system text, which comes first in the messages but isn't in the path:
  // index 2 becomes 3. The question that once carried this block is now bare.
  EXPECT_EQ(again->messages[sun_question + 1].content, "and the Sun?");
  EXPECT_TRUE(again->messages.back().content.starts_with(block_start));
}

// Prepares the same retry twice, first with a template without native tool calls and then with one
// that has them. Only the second keeps the tools and replaces "again" by the first request.
TEST_F(ConversationPrepareTest, ToDoToolsNeedANativeTemplateAndARetryAsksTheFirstRequestAgain) {
  // "add buy bread", an offered save that was never confirmed, then a bare retry.
  auto r = request("6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a20");
  auto asked = db::insert_message(*db_, session_, "self", "add buy bread", r.path.back(), {});
  ASSERT_TRUE(asked);
  r.path.push_back(asked->message_uuid);
  // The reply has no text, only the offered call. It is saved against the path as far as "add buy
  // bread", so the later "again" follows an offer that is still open.
  auto offered = db::save_todo_reply(*db_, *db::capture_conversation_history(*db_, session_, r.path),
                                     {"", std::vector{records::ToolCall{"save_to_do", {{"title", {std::string("Buy bread")}}}}},
                                      0.6f, {}, date::locate_zone("Europe/Berlin")});
  ASSERT_TRUE(offered) << offered.error().text();
  r.path.push_back(offered->message.message_uuid);
  auto again = db::insert_message(*db_, session_, "self", "again", r.path.back(), {});
  ASSERT_TRUE(again);
  r.path.push_back(again->message_uuid);
  r.current = r.expected_user_text = "again";

  auto plain = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->messages.back().content, "again");  // the fixture's ChatML has no tool format
  auto entry = take_prepared_conversation(state_, db_state_, "main", r.preparation_token);
  ASSERT_TRUE(entry);
  // The tools were dropped for the template's sake, and with them the replacement of the user's
  // words.
  EXPECT_FALSE((*entry)->turn->tools);

  ASSERT_TRUE(shell::block_on(llm::llm_load_model(
      llm_, ::avno::build_paths::resource_dir(),
      {avno::llm::testing::tiny_model_files().tool_call_chat.string(), 0, {}, {}})));
  // More than the fixture's 3072, since the tool definitions are measured together with the prompt
  // and have to fit its budget.
  ASSERT_TRUE(
      shell::block_on(llm::llm_create_context(llm_, ::avno::build_paths::resource_dir(), {.context_size = 8192})));
  // Read again after the load, so the request carries the present value whatever loading did to
  // the epoch.
  r.cancellation_epoch = llm_.retrieval_epoch->load();
  auto tooled = shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r));
  ASSERT_TRUE(tooled) << tooled.error().message;
  // Only the text sent to the model is replaced. The expected text is still "again", which is what
  // the stored last message holds.
  EXPECT_EQ(tooled->messages.back().content, "add buy bread");
  entry = take_prepared_conversation(state_, db_state_, "main", r.preparation_token);
  ASSERT_TRUE(entry);
  ASSERT_TRUE((*entry)->turn->tools);
  EXPECT_EQ((*entry)->turn->tools->tools.size(), 3u);
}

// The token alone isn't enough: the store must hold a selection for this window. The same request
// is sent three times, before one is stored, with it in place, and after it was used.
TEST_F(ConversationPrepareTest, AResolutionTokenNeedsAStoredSelection) {
  followup::State followups;
  auto r = request("6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a14");
  r.resolution_token = "7f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a14";
  auto prepare_with = [&] {
    return shell::block_on(conversation_prepare(state_, llm_, db_state_, "main", [](std::string_view, std::string_view) {}, r,
                                &followups));
  };
  const CommandError stale{"Source selection expired or conversation changed; retry the reply", "stale"};
  EXPECT_EQ(prepare_with().error(), stale);
  // Obtained the same way as in the preparation, so that the fingerprint stored below matches the
  // history it will capture.
  auto messages = db::history_messages(db::capture_conversation_history(*db_, session_, r.path)->messages);
  // Puts in by hand what a follow-up would leave: the token, the fingerprint of the history, the
  // question with empty candidates, and the database handle. The handle is the open one, which the
  // preparation passes along to be matched.
  followups.entries.lock_ignoring_poison()->insert_or_assign(
      "main", followup::FollowupEntry{*r.resolution_token,
                                      followup::FollowupSelection{avno::conversation::history_fingerprint(messages),
                                                                  "hi", {{}, {}, 6000}},
                                      db_});
  EXPECT_TRUE(prepare_with());
  EXPECT_EQ(prepare_with().error(), stale);  // taken once
}

}  // namespace
}  // namespace avno::desktop::conversation
