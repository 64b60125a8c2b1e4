/*
 * Pins down the exact JSON text of the event payloads, the set of legal event names, and the rule
 * that a refused name never reaches the transport. The first two tests are tables of inputs run
 * through one loop each. The last builds a real app over a recording transport and looks at what
 * arrived.
 */
#include "desktop/window_events.h"

#include <cmath>

#include <gtest/gtest.h>

namespace avno::desktop {
namespace {

TEST(WindowEventsTest, PayloadTexts) {
  // Only two members are set; the unset optional ones must still appear, as null, rather than be
  // left out.
  records::GenerationSummary summary;
  summary.job_id = 3;
  summary.finish_reason = records::FinishReason::eog;
  const std::pair<std::string, std::string> cases[] = {
      {json::to_text(LlmEvent{LlmTextEvent{7, "Hello", std::nullopt}}),
       R"({"type":"text","job_id":7,"text":"Hello","token_id":null})"},
      {json::to_text(LlmEvent{LlmDoneEvent{summary}}),
       R"({"type":"done","summary":{"job_id":3,"prompt_tokens":null,"generated_tokens":null,"total_time_ms":null,"finish_reason":"eog","tools":null}})"},
      {json::to_text(DownloadProgressPayload{0, "Downloading...", 0, std::nullopt}),
       R"({"percent":0,"status":"Downloading...","bytesDownloaded":0,"totalBytes":null})"},
      {json::to_text(KnowledgeDownloadProgressPayload{"simplewiki", 42}), R"({"stableId":"simplewiki","percent":42})"},
      {json::to_text(VoiceEvent{VoiceProgressEvent{"s", 42.5, "x"}}), R"({"type":"progress","id":"s","percent":42.5,"status":"x"})"},
      {json::to_text(VoiceEvent{VoiceProgressEvent{"s", 12, "x"}}), R"({"type":"progress","id":"s","percent":12.0,"status":"x"})"},
      {json::to_text(VoiceEvent{VoiceSnapshotEvent{"s", "listening", "a", "b", std::nanf("")}}),
       R"({"type":"snapshot","id":"s","phase":"listening","text":"a","hypothesis":"b","level":null})"},
      {json::to_text(VoiceEvent{VoiceCaptureEvent{"s", true}}), R"({"type":"capture","id":"s","running":true})"},
      {json::to_text(ConversationProgress{"t"}), R"({"preparationToken":"t"})"},
  };
  // Whole strings are compared, so key order counts too. The table also fixes number forms: a
  // floating-point percent of 12 is written 12.0, the integer percent 42 stays 42, and a NaN level
  // becomes null.
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(WindowEventsTest, EventNamesAreUnicodeLettersDigitsAndFourMarks) {
  // The third row holds an Arabic digit, a fraction and a Roman numeral, one for each numeric
  // category the check accepts. The empty string is expected to pass.
  const std::string_view legal[] = {"llm-event", "a/b:c_d", "voice-event", "caf\u00e9", "\u540d\u524d",
                                    "\u0663\u00bd\u216b", "x9", ""};
  for (auto name : legal) EXPECT_TRUE(legal_event_name(name)) << name;
  const std::string_view illegal[] = {
      "a b", "a\"b", "a.b", "a\\b", "line\nbreak",
      "\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf",         // not UTF-8: stray byte, cut off, surrogate, overlong
      "\u20ac", "\u2014", "a\u00a0b", "\U0001F642", "\u200b"  // euro sign, em dash, no-break space, emoji, zero width
  };
  // `PrintToString` escapes odd bytes, which keeps the failure message readable for names that are
  // not UTF-8.
  for (auto name : illegal)
    EXPECT_FALSE(legal_event_name(name)) << ::testing::PrintToString(std::string(name));
}

TEST(WindowEventsTest, AnIllegalNameIsRefusedBeforeTheShellSeesIt) {
  // Records event names only and drops the payloads. It holds a plain pointer to the test's vector
  // and does not own it.
  struct Transport : shell::Transport {
    std::vector<std::string>* sent;
    explicit Transport(std::vector<std::string>* s) : sent(s) {}
    void start(shell::App&) override {}
    std::expected<void, std::string> window_op(const std::string&, shell::WindowOp) override { return {}; }
    void emit(std::string_view event, std::string_view) override { sent->emplace_back(event); }
  };
  // Declared before `app` so that it is destroyed after it; the transport's pointer stays valid
  // for the app's whole life.
  std::vector<std::string> sent;
  auto app = shell::Builder().build({"io.test", "T", "1", {{"main"}}}, std::make_unique<Transport>(&sent), "/").value();
  auto refused = emit_event_json(*app, "bad\xff", "null");
  // An assertion that stops the test, because reading `error()` from a result that holds success
  // is undefined.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().name, "bad\xff");
  EXPECT_TRUE(emit_conversation_progress(*app, "conversation-progress", ConversationProgress{"t"}).has_value());
  // One entry proves both halves: the legal event arrived and the refused one left no trace.
  EXPECT_EQ(sent, (std::vector<std::string>{"conversation-progress"}));
}

}  // namespace
}  // namespace avno::desktop
