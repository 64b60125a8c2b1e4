// The window events the back end pushes to every window, their payload records (members in
// writing order) and the emission operations. Emitting is allowed from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "assistant/records/generation_records.h"
#include "desktop/records/voice_records.h"
#include "libs/json/schema.h"
#include "shell/app.h"

namespace avno::desktop {

struct LlmTextEvent {
  std::int64_t job_id = 0;
  std::string text;
  std::optional<std::int32_t> token_id;
};
struct LlmDoneEvent {
  records::GenerationSummary summary;
};
// "llm-event": {"type":"text",…} or {"type":"done","summary":{…}}.
struct LlmEvent {
  std::variant<LlmTextEvent, LlmDoneEvent> event;
};

// "llm-download-progress"
struct DownloadProgressPayload {
  std::int32_t percent = 0;  // 0 to 99
  std::string status;
  std::uint64_t bytes_downloaded = 0;
  std::optional<std::uint64_t> total_bytes;
};

// "knowledge-download-progress"
struct KnowledgeDownloadProgressPayload {
  std::string stable_id;
  std::int32_t percent = 0;
};

// "conversation-progress"
struct ConversationProgress {
  std::string preparation_token;
};

const json::RecordSchema& json_schema(json::Tag<LlmTextEvent>);
const json::RecordSchema& json_schema(json::Tag<LlmDoneEvent>);
const json::TaggedSchema& json_schema(json::Tag<LlmEvent>);
const json::RecordSchema& json_schema(json::Tag<DownloadProgressPayload>);
const json::RecordSchema& json_schema(json::Tag<KnowledgeDownloadProgressPayload>);
const json::RecordSchema& json_schema(json::Tag<ConversationProgress>);

// An event name the shell refused (it holds a character other than a letter, a digit or one
// of "-/:_").
struct IllegalEventName {
  std::string name;
};

using EmitResult = std::expected<void, IllegalEventName>;

// True when `name` is well-formed UTF-8 whose every character is a Unicode letter or digit
// (alphabetic, or of a numeric category) or one of "-", "/", ":", "_".
bool legal_event_name(std::string_view name);

// Sends `payload_json` as event `name` to every window.
EmitResult emit_event_json(shell::App& app, std::string_view name, std::string_view payload_json);

EmitResult emit_llm_event(shell::App& app, const LlmEvent& event);
EmitResult emit_download_progress_payload(shell::App& app, std::string_view name, const DownloadProgressPayload& p);
EmitResult emit_knowledge_progress_payload(shell::App& app, std::string_view name,
                                           const KnowledgeDownloadProgressPayload& p);
EmitResult emit_voice_event_payload(shell::App& app, std::string_view name, const VoiceEvent& event);
EmitResult emit_conversation_progress(shell::App& app, std::string_view name, const ConversationProgress& p);

}  // namespace avno::desktop
