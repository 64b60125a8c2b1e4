// The model's to-do tools end to end through `avno --headless`: fixture models that open one
// tool call, a real chat database, preparation offering the tools, a reply's `save_to_do` call
// saved as an offer, confirmation and undo with their "todo-changed" events, a regenerated reply
// withdrawing the earlier offer, and the second pass after a listing-only first pass.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "assistant/llm/testing/gguf_fixture.h"
#include "desktop/commands/chat_db/crypto_commands.h"
#include "desktop/headless_driver.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTurnToken = "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a11";

// A JSON text with its object members in one order, to compare views written in another.
std::string normal(const std::string& text) {
  auto v = json::parse(text);
  return v ? json::write(*v) : text;
}

std::string json_text(const std::string& text) {
  json::Writer w;
  w.string(text);
  return w.take();
}

class TodoTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("avno-todo-turn-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    avno_ = std::make_unique<testing::HeadlessDriver>(home_);
  }
  void TearDown() override {
    avno_.reset();
    fs::remove_all(home_);
  }

  std::string call(const std::string& body, int seconds = 60) { return avno_->call(body, seconds); }
  static json::Value answer_of(const std::string& answer) {
    auto v = json::parse(answer.substr(3));
    EXPECT_TRUE(v) << answer;
    return v ? *v : json::Value();
  }
  int changes() {
    const auto n = std::count_if(avno_->other_lines.begin(), avno_->other_lines.end(),
                                 [](const std::string& line) { return line.find("\"todo-changed\"") != std::string::npos; });
    avno_->other_lines.clear();
    return static_cast<int>(n);
  }

  void start(const fs::path& model) {
    const std::string key = chat_db::chat_crypto_generate_key();
    ASSERT_EQ(call(R"("cmd":"chat_db_open","args":{"input":{"keyB64":")" + key + R"(","recoveryKeysB64":[]}})"), "ok:true");
    ASSERT_EQ(call(R"("cmd":"llm_load_model","args":{"params":{"model_path":)" + json_text(avno_->model_in_store(model)) + "}}"), "ok:null");
    ASSERT_EQ(call(R"("cmd":"llm_create_context","args":{"params":{"context_size":8192}})"), "ok:8192");
    session_ = answer_of(call(R"("cmd":"chat_db_create_session","args":{"title":"Errands"})")).find("sessionUuid")->as_string();
  }

  std::string ask(const std::string& text) {
    const std::string answer = call(R"("cmd":"chat_db_insert_message","args":{"input":{"sessionUuid":")" + session_ +
                                    R"(","sender":"self","text":)" + json_text(text) + R"(,"parentMessageUuid":null}})");
    question_ = answer_of(answer).find("messageUuid")->as_string();
    text_ = text;
    return question_;
  }

  // Prepares, generates and saves one reply to the question; answers the generation summary and
  // the saved reply.
  std::pair<json::Value, json::Value> reply() {
    const std::string prepared =
        call(R"("cmd":"conversation_prepare","args":{"input":{"sessionUuid":")" + session_ + R"(","path":[")" + question_ +
                 R"("],"system":"Be brief.","current":)" + json_text(text_) + R"(,"expectedUserText":)" + json_text(text_) +
                 R"(,"historyQuery":null,"groundingCandidates":null,"maxTokens":400,"preparationToken":")" + kTurnToken +
                 R"(","cancellationEpoch":0,"resolutionToken":null}})",
             300);
    EXPECT_TRUE(prepared.starts_with("ok:{")) << prepared;
    const auto messages = json::write(*answer_of(prepared).find("messages"));
    const std::string summary = call(R"("cmd":"llm_generate_chat_stream","args":{"request":{"messages":)" + messages +
                                         R"(,"temperature":0,"max_tokens":400},"preparationToken":")" + kTurnToken + "\"}",
                                     300);
    EXPECT_TRUE(summary.starts_with("ok:{")) << summary;
    const std::string finished =
        call(R"("cmd":"chat_db_finish_reply","args":{"input":{"preparationToken":")" + std::string(kTurnToken) + R"(","text":""}})");
    EXPECT_TRUE(finished.starts_with("ok:{")) << finished;
    return {answer_of(summary), answer_of(finished)};
  }

  static std::vector<std::string> call_names(const json::Value& summary) {
    std::vector<std::string> names;
    const auto* tools = summary.find("tools");
    if (!tools || tools->is_null()) return names;
    for (const auto& c : tools->find("calls")->as_array()) names.push_back(c.find("name")->as_string());
    return names;
  }
  static std::string reply_id(const json::Value& finished) {
    return finished.find("message")->find("messageUuid")->as_string();
  }
  std::string todos() { return call(R"("cmd":"todo_list","args":{})"); }
  std::string turn_command(const char* name, const std::string& reply) {
    return call(std::string(R"("cmd":")") + name + R"(","args":{"replyId":")" + reply + "\"}");
  }

  fs::path home_;
  std::unique_ptr<testing::HeadlessDriver> avno_;
  std::string session_, question_, text_;
};

// As the driver hands answers back (parsed and written again): members in name order. The bridge
// itself writes "undo", "confirm", "canRetry".
constexpr const char* kOffered = R"({"canRetry":true,"confirm":"offered","undo":"none"})";
constexpr const char* kApplied = R"({"canRetry":false,"confirm":"none","undo":"available"})";
constexpr const char* kUndone = R"({"canRetry":true,"confirm":"none","undo":"undone"})";
constexpr const char* kStale = R"({"canRetry":true,"confirm":"stale","undo":"none"})";

TEST_F(TodoTurnTest, AnOfferedSaveIsConfirmedUndoneAndWithdrawnByARegeneratedReply) {
  start(llm::testing::tiny_model_files().tool_call_chat);
  ask("remind me to buy milk");
  auto [summary, first] = reply();
  // The prepared turn offered the to-do tools, and the grammar made one `save_to_do` call.
  ASSERT_EQ(call_names(summary), (std::vector<std::string>{"save_to_do"})) << json::write(summary);
  const float probability = static_cast<float>(summary.find("tools")->find("call_probability")->as_double());
  EXPECT_LT(probability, 0.9f);
  EXPECT_EQ(json::write(*first.find("toolTurn")), normal(kOffered));
  const std::string text = first.find("message")->find("text")->as_string();
  // The fixture's call has a one-letter title: written out in byte tokens under the grammar, a
  // long one took minutes on a loaded machine.
  EXPECT_EQ(text, "Add \u201CD\u201D to your To Dos?");
  EXPECT_EQ(todos(), "ok:[]");  // only offered
  changes();

  // Regenerating the reply to the same question withdraws the first offer.
  auto [again, second] = reply();
  EXPECT_EQ(json::write(*second.find("toolTurn")), normal(kOffered));
  const std::string statuses = call(R"("cmd":"tool_turn_statuses","args":{"sessionId":")" + session_ + "\"}");
  EXPECT_NE(statuses.find("\"" + reply_id(first) + "\":" + kStale), std::string::npos) << statuses;
  EXPECT_EQ(changes(), 1);  // the withdrawal
  EXPECT_EQ(turn_command("tool_turn_confirm", reply_id(first)),
            R"(err:{"message":"todo offer is stale","name":"refused.offer_stale"})");

  EXPECT_EQ(turn_command("tool_turn_confirm", reply_id(second)), std::string("ok:") + kApplied);
  EXPECT_EQ(changes(), 1);
  const auto listed = answer_of(todos());
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_NE(text.find(listed.as_array()[0].find("title")->as_string()), std::string::npos);

  EXPECT_EQ(turn_command("tool_turn_undo", reply_id(second)), std::string("ok:") + kUndone);
  EXPECT_EQ(changes(), 1);
  EXPECT_EQ(todos(), "ok:[]");
  EXPECT_EQ(turn_command("tool_turn_undo", reply_id(second)), std::string("ok:") + kUndone);
  EXPECT_EQ(changes(), 0);
  EXPECT_EQ(avno_->exit_code(), 0);
}

// The fixture model decides each token from the one before it, so its second pass, allowed only
// `save_to_do`, starts the same listing call, which the narrowed tool list ends: the merged
// outcome reports that pass as abstained. A listing asked for alone gets no second pass.
TEST_F(TodoTurnTest, AListingOnlyFirstPassGetsASecondPassWhenTheUserAskedForMore) {
  start(llm::testing::tiny_model_files().list_call_chat);
  ASSERT_TRUE(call(R"("cmd":"todo_create","args":{"title":"Water plants","dueAtMs":null})").starts_with("ok:{"));
  const std::string listing = "1. Water plants \u2014 no due date";

  ask("what is on my list?");
  auto [alone, shown] = reply();
  ASSERT_EQ(call_names(alone), (std::vector<std::string>{"list_to_dos"})) << json::write(alone);
  EXPECT_FALSE(alone.find("tools")->find("abstained")->as_bool()) << json::write(alone);
  EXPECT_TRUE(shown.find("message")->find("text")->as_string().starts_with(listing)) << json::write(shown);

  ask("add buy milk to my list");
  auto [more, finished] = reply();
  ASSERT_EQ(call_names(more), (std::vector<std::string>{"list_to_dos"})) << json::write(more);
  EXPECT_TRUE(more.find("tools")->find("abstained")->as_bool()) << json::write(more);
  EXPECT_TRUE(finished.find("message")->find("text")->as_string().starts_with(listing)) << json::write(finished);
  EXPECT_EQ(todos().find("Buy milk"), std::string::npos);
  EXPECT_EQ(avno_->exit_code(), 0);
}

TEST_F(TodoTurnTest, AToolTurnNeedsItsReply) {
  start(llm::testing::tiny_model_files().tool_call_chat);
  const std::string nobody = "00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(turn_command("tool_turn_confirm", nobody),
            R"(err:{"message":"Message not found: 00000000-0000-4000-8000-000000000001","name":null})");
  EXPECT_EQ(avno_->exit_code(), 0);
}

}  // namespace
}  // namespace avno::desktop
