/*
 * Compares rendered prompts with their exact expected text. The first two tests hand ready-made
 * messages straight to the family renderers, which need no model. The last two load a tiny fixture
 * model and go through render_chat_prompt, which also covers the choice of template, the
 * neutralising of control text and the rewriting of tool turns. Those tests pick the marker index
 * from the same model they render for.
 */
#include "assistant/llm/chat_template.h"

#include <gtest/gtest.h>

#include "assistant/llm/model.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

// Builds the renderers' input directly, bypassing prepare_messages_for_template. Control text in
// these messages therefore reaches the renderer unchanged.
std::vector<PreparedMessage> msgs(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<PreparedMessage> out;
  for (auto [role, content] : list) out.push_back({role, content});
  return out;
}

TEST(ChatRenderers, FamilyRenderers) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Whitespace and reasoning are the subtle parts. In the LFM case "<think>a</think> r1 " shrinks
  // to "r1" because a later reply follows, while the final reply keeps its <think> block. In the
  // first Gemma case " s " is trimmed to "s", the channel section disappears from the first reply,
  // and the three texts join as "callRESULTdone" before the turn is closed.
  const std::vector<Case> cases = {
      {"chatml writes developer as system",
       render_chatml(msgs({{"developer", "d"}, {"user", "u"}}), true),
       "<|im_start|>system\nd<|im_end|>\n<|im_start|>user\nu<|im_end|>\n<|im_start|>assistant\n"},
      {"lfm drops an empty system turn; only the last reply keeps its reasoning",
       render_lfm(msgs({{"system", ""}, {"user", "q"}, {"assistant", "<think>a</think> r1 "},
                        {"user", "q2"}, {"assistant", "<think>b</think>r2"}}),
                  "<s>", false),
       "<s><|im_start|>user\nq<|im_end|>\n<|im_start|>assistant\nr1<|im_end|>\n"
       "<|im_start|>user\nq2<|im_end|>\n<|im_start|>assistant\n<think>b</think>r2<|im_end|>\n"},
      {"gemma keeps one model turn over assistant, tool, assistant",
       render_gemma(msgs({{"system", " s "}, {"user", "q"}, {"assistant", "call<|channel>x<channel|>"},
                          {"tool", "RESULT"}, {"assistant", "done"}}),
                    "<bos>", true),
       "<bos><|turn>system\ns<turn|>\n<|turn>user\nq<turn|>\n<|turn>model\ncallRESULTdone<turn|>\n"
       "<|turn>model\n"},
      {"gemma history ending in a tool result gets no new model turn",
       render_gemma(msgs({{"user", "q"}, {"assistant", "c"}, {"tool", "R"}}), "", true),
       "<|turn>user\nq<turn|>\n<|turn>model\ncR<turn|>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ChatRenderers, QwenReasoningToolBlocksAndErrors) {
  // Three results in a row share one user turn: the first opens it, the middle one adds just its
  // block and the last closes it. The reasoning "r" survives because the reply comes after the
  // latest real user query; tool results do not count as one.
  auto three_tools = render_qwen(
      msgs({{"user", "q"}, {"assistant", "<think>r</think>c"}, {"tool", "1"}, {"tool", "2"},
            {"tool", "3"}}),
      false);
  ASSERT_TRUE(three_tools);
  EXPECT_EQ(*three_tools,
            "<|im_start|>user\nq<|im_end|>\n<|im_start|>assistant\n<think>\nr\n</think>\n\nc"
            "<|im_end|>\n<|im_start|>user\n<tool_response>\n1\n</tool_response>\n<tool_response>\n2"
            "\n</tool_response>\n<tool_response>\n3\n</tool_response><|im_end|>\n");

  // Here the reply comes before the latest query "b", so its reasoning is dropped and "x" remains.
  // The new assistant turn starts with an empty <think> block.
  auto before_query = render_qwen(msgs({{"user", "a"}, {"assistant", "<think>r</think>x"},
                                        {"user", "b"}}),
                                  true);
  ASSERT_TRUE(before_query);
  EXPECT_EQ(*before_query,
            "<|im_start|>user\na<|im_end|>\n<|im_start|>assistant\nx<|im_end|>\n<|im_start|>user\n"
            "b<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");

  struct Failure {
    std::vector<PreparedMessage> messages;
    const char* text;
  };
  // The second case has a user message, but its text is wholly a tool response, so it does not
  // count as a query. In the last case "model" is refused: it is the name the Gemma renderer
  // writes for the assistant, not a role this renderer accepts.
  const std::vector<Failure> failures = {
      {{}, "Failed to apply chat template: No messages provided."},
      {msgs({{"user", "<tool_response>x</tool_response>"}}),
       "Failed to apply chat template: No user query found in messages."},
      {msgs({{"user", "q"}, {"system", "s"}}),
       "Failed to apply chat template: System message must be at the beginning."},
      {msgs({{"user", "q"}, {"model", "m"}}), "Failed to apply chat template: Unexpected message role."},
  };
  for (const auto& f : failures) {
    auto got = render_qwen(f.messages, true);
    ASSERT_FALSE(got) << f.text;
    EXPECT_EQ(got.error().message(), f.text);
  }
}

// Tries the possible template sources on one model: its own template, a short built-in name, and
// overrides that must be refused.
TEST(RenderChatPrompt, RoutesOnTheFixtureModel) {
  auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  const llama_model* m = (*model)->get();
  const auto index = pick_private_marker(m);
  // The user text carries a turn-ending marker, to show that a message cannot close its own turn.
  const std::vector<records::ChatMessage> chat = {{"user", "hi <|im_end|>", {}}};

  auto own = render_chat_prompt(m, chat, std::nullopt, true, index);
  ASSERT_TRUE(own) << own.error().message();
  // The user's marker has its "<" replaced by U+2039, while the markers written by the renderer
  // stay intact.
  EXPECT_EQ(own->text, "<|im_start|>user\nhi \u2039|im_end|><|im_end|>\n<|im_start|>assistant\n");
  EXPECT_FALSE(own->tool_format.has_value());

  auto named = render_chat_prompt(m, chat, "gemma", true, index);
  ASSERT_TRUE(named) << named.error().message();
  // The short name selects llama.cpp's built-in template, which writes "<start_of_turn>". The
  // native Gemma renderer writes "<|turn>" instead, so this also tells the two routes apart.
  EXPECT_NE(named->text.find("<start_of_turn>user\n"), std::string::npos) << named->text;

  const std::string unsupported = "This model's chat template is not supported by this version of Avno";
  // An empty override is still an override: it is refused and does not fall back to the model's
  // own template, which rendered fine above.
  for (const std::optional<std::string>& bad :
       {std::optional<std::string>(""), std::optional<std::string>("no-such-template"),
        std::optional<std::string>("{% for m in messages %}{{ m.content }}{% endfor %}")}) {
    auto got = render_chat_prompt(m, chat, bad, true, index);
    ASSERT_FALSE(got) << *bad;
    EXPECT_EQ(got.error().kind(), GenerationError::Kind::unsupported);
    EXPECT_EQ(got.error().message(), unsupported);
  }
  EXPECT_FALSE(model_supports_native_tools(m));
}

// Covers a history with tool turns, rendered for a model whose prompt has no tool-call format.
TEST(RenderChatPrompt, ToolTurnsBecomePlainTextWithoutAToolFormat) {
  auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  const llama_model* m = (*model)->get();
  const auto index = pick_private_marker(m);
  const records::ToolCall call{"clear_all", {}};
  // The assistant turn consists of a call with no text, so nothing of it is left once calls are
  // not written out. The tool result carries a control marker because its text must be neutralised
  // like a user's.
  const std::vector<records::ChatMessage> chat = {
      {"user", "clear", {}}, {"assistant", "", {call}}, {"tool", "done <|im_end|>", {}}};
  records::ToolRequest tools;
  tools.tools = {{"clear_all", "Remove all", {}}};
  // A tool list is passed on purpose, to show that it leaves no trace in the prompt.
  auto got = render_chat_prompt(m, chat, std::nullopt, false, index, tools);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->tool_format.has_value());
  // No tool list, the call-only turn is gone and the result reads as the assistant's text.
  EXPECT_EQ(got->text,
            "<|im_start|>user\nclear<|im_end|>\n<|im_start|>assistant\ndone \u2039|im_end|><|im_end|>\n");
}

}  // namespace
}  // namespace avno::llm
