// One prepared chat turn end to end through `avno --headless` on the scripted fixture model and a
// real chat database: preparation (with conversation memory written by the model), streamed
// generation under the preparation token, saving the reply, the next turn reusing the memory, a
// stale token, and a kill between generation and saving.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "assistant/llm/testing/gguf_fixture.h"
#include "desktop/commands/chat_db/crypto_commands.h"
#include "desktop/headless_driver.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;

// The two tokens differ so that an answer can be matched to its own preparation. They have the
// 36-character UUID form; the short token "abc" in the request checks is refused as an invalid
// request.
constexpr const char* kToken = "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a11";
constexpr const char* kToken2 = "7a2d3c0f-5b64-4d2f-8e8b-1c9f3a5d7b22";

// Requests are built as JSON fragments without the outer braces, and answers are compared as
// strings that begin with "ok:" or "err:". The helpers share `path_`: `insert` appends to it and
// `prepare_call` sends all of it, so the order of inserts in a test is the order of the
// conversation.
class PreparedTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("avno-turn-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The process id in the name can come round again, so a folder left by an earlier run is
    // removed before the new one is made.
    fs::remove_all(home_);
    fs::create_directories(home_);
    // One key per test, not per driver: a second driver started on the same home can then open the
    // database that the first one wrote.
    key_ = chat_db::chat_crypto_generate_key();
  }
  void TearDown() override { fs::remove_all(home_); }

  // Reads a top-level string member of an "ok:" answer, dropping those three characters before
  // parsing. An "err:" answer leaves text that starts with a colon, which is not JSON, so the
  // result is empty and the caller's comparison fails with the answer printed.
  static std::string member(const std::string& answer, const char* name) {
    auto v = json::parse(answer.substr(3));
    if (!v || v->find(name) == nullptr || !v->find(name)->is_string()) return "";
    return v->find(name)->as_string();
  }
  // The result already has its surrounding quotes and escapes, so callers splice it in without
  // adding quotes.
  static std::string quoted(const std::string& text) {
    json::Writer w;
    w.string(text);
    return w.take();
  }

  // Opens the store, loads the scripted model with a context of 3072 tokens, makes a session.
  std::string start(testing::HeadlessDriver& avno) {
    EXPECT_EQ(avno.call(R"("cmd":"chat_db_open","args":{"input":{"keyB64":")" + key_ + R"(","recoveryKeysB64":[]}})"),
              "ok:true");
    const auto model = avno.model_in_store(avno::llm::testing::tiny_model_files().scripted_chat);
    EXPECT_EQ(avno.call(R"("cmd":"llm_load_model","args":{"params":{"model_path":")" + model + R"("}})"), "ok:null");
    // The size matters to `long_history`, whose messages are measured against it; raising it could
    // leave room for the whole history, and no memory would be needed.
    EXPECT_EQ(avno.call(R"("cmd":"llm_create_context","args":{"params":{"context_size":3072}})"), "ok:3072");
    return member(avno.call(R"("cmd":"chat_db_create_session","args":{"title":"Plans"})"), "sessionUuid");
  }

  // Besides storing the message this extends `path_`, even if the insert failed, because the
  // length check does not stop the test. An empty `parent` is sent as null, which marks the first
  // message.
  std::string insert(testing::HeadlessDriver& avno, const std::string& session, const char* sender,
                     const std::string& text, const std::string& parent) {
    const std::string answer = avno.call(R"("cmd":"chat_db_insert_message","args":{"input":{"sessionUuid":")" + session +
                                         R"(","sender":")" + sender + R"(","text":)" + quoted(text) +
                                         R"(,"parentMessageUuid":)" + (parent.empty() ? "null" : quoted(parent)) + "}}");
    const std::string id = member(answer, "messageUuid");
    EXPECT_EQ(id.size(), 36u) << answer;
    path_.push_back(id);
    return id;
  }

  std::string prepare_call(const std::string& session, const std::string& current, const char* token) {
    std::string path = "[";
    // The path holds more than the opening bracket once one id is written, so the comma comes
    // before each id except the first.
    for (const auto& id : path_) path += (path.size() > 1 ? "," : "") + quoted(id);
    path += "]";
    // `current` is sent twice, as the prompt and as the text expected in the store. The request
    // checks search for exact pieces of this string, such as "maxTokens":64, so a change of
    // spacing or values here must be made there too.
    return R"("cmd":"conversation_prepare","args":{"input":{"sessionUuid":")" + session + R"(","path":)" + path +
           R"(,"system":"Be brief.","current":)" + quoted(current) + R"(,"expectedUserText":)" + quoted(current) +
           R"(,"historyQuery":null,"groundingCandidates":null,"maxTokens":64,"preparationToken":")" + token +
           R"(","cancellationEpoch":0,"resolutionToken":null}})";
  }

  // The generation request from a prepared answer's messages.
  static std::string generate_call(const std::string& prepared, const char* token) {
    // Needs a successful preparation: the parsed value and its messages are used unchecked, so
    // tests first assert the token of the answer.
    auto v = json::parse(prepared.substr(3));
    return R"("cmd":"llm_generate_chat_stream","args":{"request":{"messages":)" + json::write(*v->find("messages")) +
           R"(,"temperature":0,"max_tokens":64},"preparationToken":")" + token + "\"}";
  }

  static std::string streamed_text(const testing::HeadlessDriver& avno) {
    std::string text;
    // Joins the text of every "llm-event" line collected so far, so a test clears `other_lines`
    // before the generation it wants to read. Other events, and payloads of another type, add
    // nothing.
    for (const auto& line : avno.other_lines) {
      auto v = json::parse(line);
      if (!v || !v->find("event") || v->find("event")->as_string() != "llm-event") continue;
      const auto* payload = v->find("payload");
      if (payload->find("type")->as_string() == "text") text += payload->find("text")->as_string();
    }
    return text;
  }

  // A history of three turns of about 500 tokens per message (about one per letter), so that
  // preparing the fourth question folds the first turn into the memory.
  std::string long_history(testing::HeadlessDriver& avno, const std::string& session) {
    // At one token per letter, a turn is 511 + 509 = 1020, three turns are 3060, and "what now"
    // with "Be brief." brings it to 3077. That is already over the context of 3072, before the 64
    // tokens of output.
    const std::string filler(500, 'x');
    std::string parent;
    for (int turn = 0; turn < 3; ++turn) {
      parent = insert(avno, session, "self", "question " + std::to_string(turn) + " " + filler, parent);
      parent = insert(avno, session, "assistant", "answer " + std::to_string(turn) + " " + filler, parent);
    }
    // The id of this last question is what the saved reply must later name as its parent.
    return insert(avno, session, "self", "what now", parent);
  }

  // The stored conversation_state column of the session (empty when NULL).
  std::vector<unsigned char> stored_state(const std::string& session) {
    sqlite3* db = nullptr;
    std::vector<unsigned char> out;
    // `d` is the folder that `private_program_env` sets as XDG_DATA_HOME.
    const fs::path file = home_ / "d" / "io.orvi.avno" / "avno_llmchat_v2.db";
    // A separate read-only connection sees the bytes as they lie in the file, not as the program
    // would present them. A failed open also gives an empty result.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT conversation_state FROM sessions WHERE session_uuid = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, session.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_BLOB) {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
      // The blob belongs to the statement and is gone after finalize, so it is copied first.
      out.assign(p, p + sqlite3_column_bytes(st, 0));
    }
    // SQLite refuses to close a connection that still has an open statement, so this order is
    // needed.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  fs::path home_;
  std::string key_;
  // Message ids from the first to the newest. A reply saved through `chat_db_finish_reply` does
  // not pass through `insert`, so the test must add its id itself.
  std::vector<std::string> path_;
};

TEST_F(PreparedTurnTest, PrepareGenerateFinishAndTheNextTurnReusesTheMemory) {
  testing::HeadlessDriver avno(home_);
  const std::string session = start(avno);
  const std::string question = long_history(avno, session);

  const std::string prepared = avno.call(prepare_call(session, "what now", kToken), 300);
  ASSERT_EQ(member(prepared, "preparationToken"), kToken) << prepared;
  bool progress = false;
  // The whole line is compared, so the key order and the lack of spaces count.
  for (const auto& line : avno.other_lines)
    progress = progress || line == std::string(R"({"event":"conversation-progress","payload":{"preparationToken":")") +
                                       kToken + "\"}}";
  EXPECT_TRUE(progress);
  auto messages = json::parse(prepared.substr(3))->find("messages")->as_array();
  EXPECT_NE(messages.front().find("content")->as_string().find("Conversation memory follows"), std::string::npos);
  const auto state = stored_state(session);
  ASSERT_FALSE(state.empty());  // the memory was saved, sealed
  // "noted" is what the scripted model writes, so finding it in the column would mean the memory
  // was stored in plain text.
  EXPECT_EQ(std::string(state.begin(), state.end()).find("noted"), std::string::npos);

  avno.other_lines.clear();
  const auto sent = std::chrono::steady_clock::now();
  // `send` hands back an id instead of the answer, which lets the first event be timed while
  // generation is still running; the answer is fetched by that id below.
  const int generate = avno.send(generate_call(prepared, kToken));
  ASSERT_FALSE(avno.wait_event("llm-event", 120).empty());
  std::cout << "first llm-event after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()
            << " ms\n";
  const std::string summary = avno.answer(generate, 120);
  ASSERT_TRUE(summary.starts_with("ok:{")) << summary;
  EXPECT_NE(summary.find(R"("finish_reason":"eog")"), std::string::npos);
  avno.wait_event("", 1);  // collect the remaining stream lines
  const std::string reply = streamed_text(avno);
  EXPECT_EQ(reply, "noted");

  // The request names neither session nor parent, so the program must take both from the token. It
  // is kept in a variable because it is sent twice: the second time must fail, as a token saves
  // one reply only.
  const std::string finish = R"("cmd":"chat_db_finish_reply","args":{"input":{"preparationToken":")" + std::string(kToken) +
                             R"(","text":)" + quoted(reply) + "}}";
  const std::string finished = avno.call(finish);
  ASSERT_TRUE(finished.starts_with("ok:{")) << finished;
  EXPECT_NE(finished.find(R"("toolTurn":null)"), std::string::npos) << finished;
  EXPECT_NE(finished.find(R"("parentMessageUuid":")" + question), std::string::npos) << finished;
  EXPECT_EQ(avno.call(finish), R"(err:{"message":"Conversation preparation has expired; retry the reply","name":"conversation"})");
  const std::string listed = avno.call(R"("cmd":"chat_db_get_messages","args":{"sessionUuid":")" + session + "\"}");
  EXPECT_NE(listed.find(R"("sender":"assistant","sessionUuid":")" + session + R"(","sources":[],"text":"noted")"),
            std::string::npos)
      << listed.substr(listed.size() > 400 ? listed.size() - 400 : 0);
  // `member` reads only top-level strings, and the id sits inside "message". That object is
  // therefore written out again behind the "ok:" prefix.
  path_.push_back(member(finished.substr(0, 3) + json::write(*json::parse(finished.substr(3))->find("message")),
                         "messageUuid"));

  // The next turn: the saved memory is trusted and used, without being written again.
  insert(avno, session, "self", "and then", path_.back());
  avno.other_lines.clear();
  const std::string second = avno.call(prepare_call(session, "and then", kToken2), 300);
  ASSERT_EQ(member(second, "preparationToken"), kToken2) << second;
  messages = json::parse(second.substr(3))->find("messages")->as_array();
  // The quoted text on a line of its own is the memory from the first turn, now placed in the
  // first message of the second.
  EXPECT_NE(messages.front().find("content")->as_string().find("\n\"noted\""), std::string::npos);
  // The first token is gone with the new preparation.
  EXPECT_EQ(avno.call(generate_call(prepared, kToken)),
            R"(err:{"message":"Conversation or model changed; retry the reply","name":"conversation"})");

  // A history changed after preparation makes the token stale.
  ASSERT_TRUE(avno.call(R"("cmd":"chat_db_delete_session","args":{"sessionUuid":")" + session + "\"}").starts_with("ok:"));
  // The token was still the current one until the session was deleted, and the refusal is worded
  // differently from that for a replaced token.
  EXPECT_EQ(avno.call(generate_call(second, kToken2)),
            R"(err:{"message":"Conversation changed; retry the reply","name":"conversation"})");
  EXPECT_EQ(avno.exit_code(), 0);
}

// Starts from one valid request and alters a single field at a time, so each refusal can be tied
// to that field.
TEST_F(PreparedTurnTest, RequestChecksAndBudgetRefusals) {
  testing::HeadlessDriver avno(home_);
  const std::string session = start(avno);
  insert(avno, session, "self", "hi", "");
  auto call = prepare_call(session, "hi", kToken);
  EXPECT_EQ(avno.call(prepare_call(session, "hi", "abc")),
            R"(err:{"message":"Invalid preparation request","name":"conversation"})");
  std::string stale = call;
  // The count is the length of the text searched for, here 21 characters; a longer or shorter
  // search text needs its count changed as well.
  stale.replace(stale.find(R"("cancellationEpoch":0)"), 21, R"("cancellationEpoch":7)");
  EXPECT_EQ(avno.call(stale), R"(err:{"message":"Conversation preparation was cancelled","name":"cancelled"})");
  std::string no_room = call;
  no_room.replace(no_room.find(R"("maxTokens":64)"), 14, R"("maxTokens":0)");
  EXPECT_EQ(avno.call(no_room),
            R"(err:{"message":"The output allowance leaves no room for the prompt; adjust model limits","name":"conversation"})");
  std::string changed = call;
  // Only the expected text becomes "ho". The stored message and "current" stay "hi", which looks
  // like an edit made during preparation.
  changed.replace(changed.find(R"("expectedUserText":"hi")"), 23, R"("expectedUserText":"ho")");
  EXPECT_EQ(avno.call(changed),
            R"(err:{"message":"Conversation changed during preparation; retry the reply","name":"conversation"})");
  // A token that was never prepared gets the same answer as one already used up.
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_finish_reply","args":{"input":{"preparationToken":"x","text":"t"}})"),
            R"(err:{"message":"Conversation preparation has expired; retry the reply","name":"conversation"})");
  EXPECT_EQ(avno.exit_code(), 0);
}

TEST_F(PreparedTurnTest, AKillBetweenGenerationAndFinishLosesNothingCommitted) {
  // Declared outside the block because the second driver asks for the same session after the first
  // is gone.
  std::string session;
  {
    testing::HeadlessDriver avno(home_);
    session = start(avno);
    insert(avno, session, "self", "keep me", "");
    const std::string prepared = avno.call(prepare_call(session, "keep me", kToken), 120);
    ASSERT_EQ(member(prepared, "preparationToken"), kToken) << prepared;
    // `call` returns once generation has ended, so at the kill the reply is complete but no finish
    // request has been sent.
    ASSERT_TRUE(avno.call(generate_call(prepared, kToken), 120).starts_with("ok:{"));
    avno.kill_now();
  }
  testing::HeadlessDriver avno(home_);
  ASSERT_EQ(avno.call(R"("cmd":"chat_db_open","args":{"input":{"keyB64":")" + key_ + R"(","recoveryKeysB64":[]}})"),
            "ok:true");
  const std::string listed = avno.call(R"("cmd":"chat_db_get_messages","args":{"sessionUuid":")" + session + "\"}");
  EXPECT_NE(listed.find(R"("text":"keep me")"), std::string::npos) << listed;
  // Generating alone must write no assistant message, not even a partial one.
  EXPECT_EQ(listed.find(R"("sender":"assistant")"), std::string::npos) << listed;
  EXPECT_EQ(avno.exit_code(), 0);
}

}  // namespace
}  // namespace avno::desktop
