#include "desktop/window_events.h"

#include <cmath>

#include <gtest/gtest.h>

namespace avno::desktop {
namespace {

TEST(WindowEventsTest, PayloadTexts) {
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
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace avno::desktop
