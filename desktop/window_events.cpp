/*
 * Names the fields of each window-event payload for the JSON writer and sends the finished text
 * through the app. The record emitters share one path: the name is checked by `legal_event_name`,
 * the payload becomes JSON text, and `app.emit` gets both. A refused name comes back as
 * `IllegalEventName`, and nothing is sent. The schemas are function-local statics, built on first
 * use and then shared by reference, which C++ makes safe when several threads emit at once.
 */
#include "desktop/window_events.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace avno::desktop {

const json::RecordSchema& json_schema(json::Tag<LlmTextEvent>) {
  static const json::RecordSchema schema{
      .name = "LlmTextEvent",
      .fields = {json::field<&LlmTextEvent::job_id>("job_id"), json::field<&LlmTextEvent::text>("text"),
                 json::field<&LlmTextEvent::token_id>("token_id")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<LlmDoneEvent>) {
  static const json::RecordSchema schema{.name = "LlmDoneEvent",
                                         .fields = {json::field<&LlmDoneEvent::summary>("summary")}};
  return schema;
}

// Tags pair with the variant's alternatives by position: index 0, `LlmTextEvent`, is written as
// "text" and index 1, `LlmDoneEvent`, as "done". Reordering either list alone would label events
// with the wrong type.
const json::TaggedSchema& json_schema(json::Tag<LlmEvent>) {
  static const json::TaggedSchema schema = json::tagged<&LlmEvent::event>("LlmEvent", {"text", "done"});
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<DownloadProgressPayload>) {
  // The keys here are camelCase, unlike the snake_case keys of the LLM records, so the member name
  // cannot simply be reused as the key.
  static const json::RecordSchema schema{
      .name = "DownloadProgressPayload",
      .fields = {json::field<&DownloadProgressPayload::percent>("percent"),
                 json::field<&DownloadProgressPayload::status>("status"),
                 json::field<&DownloadProgressPayload::bytes_downloaded>("bytesDownloaded"),
                 json::field<&DownloadProgressPayload::total_bytes>("totalBytes")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<KnowledgeDownloadProgressPayload>) {
  static const json::RecordSchema schema{
      .name = "KnowledgeDownloadProgressPayload",
      .fields = {json::field<&KnowledgeDownloadProgressPayload::stable_id>("stableId"),
                 json::field<&KnowledgeDownloadProgressPayload::percent>("percent")}};
  return schema;
}


const json::RecordSchema& json_schema(json::Tag<ConversationProgress>) {
  static const json::RecordSchema schema{
      .name = "ConversationProgress",
      .fields = {json::field<&ConversationProgress::preparation_token>("preparationToken")}};
  return schema;
}

bool legal_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  // `U8_NEXT` works with 32-bit signed offsets, so the size is clamped before the cast. A name of
  // 2147483648 bytes clamps to 2147483647, no longer equals its size and is refused on the next
  // line.
  const auto length = static_cast<std::int32_t>(std::min<size_t>(name.size(), INT32_MAX));
  if (static_cast<size_t>(length) != name.size()) return false;
  // No increment here: `U8_NEXT` moves `i` past the whole character. In "café" the last step takes
  // `i` from 3 to 5, since é fills two bytes.
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);  // a negative c: not well-formed UTF-8
    if (c < 0) return false;
    // The three masks cover decimal digits, letter-like numbers and other numbers, so ½ and Ⅻ pass
    // as well as 0 to 9.
    const bool numeric = (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
    if (!(u_isUAlphabetic(c) || numeric || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  // An empty name skips the loop and counts as legal.
  return true;
}

namespace {

template <class T>
EmitResult emit_record(shell::App& app, std::string_view name, const T& payload) {
  if (!legal_event_name(name)) return std::unexpected(IllegalEventName{std::string(name)});
  app.emit(name, json::to_text(payload));
  return {};
}

}  // namespace

// The payload is forwarded as given, without being parsed, so the caller must supply valid JSON
// text.
EmitResult emit_event_json(shell::App& app, std::string_view name, std::string_view payload_json) {
  if (!legal_event_name(name)) return std::unexpected(IllegalEventName{std::string(name)});
  app.emit(name, payload_json);
  return {};
}

// The fixed name consists of letters and a hyphen, so this call cannot return `IllegalEventName`.
EmitResult emit_llm_event(shell::App& app, const LlmEvent& event) { return emit_record(app, "llm-event", event); }

EmitResult emit_download_progress_payload(shell::App& app, std::string_view name, const DownloadProgressPayload& p) {
  return emit_record(app, name, p);
}

EmitResult emit_knowledge_progress_payload(shell::App& app, std::string_view name,
                                           const KnowledgeDownloadProgressPayload& p) {
  return emit_record(app, name, p);
}

EmitResult emit_voice_event_payload(shell::App& app, std::string_view name, const VoiceEvent& event) {
  return emit_record(app, name, event);
}

EmitResult emit_conversation_progress(shell::App& app, std::string_view name, const ConversationProgress& p) {
  return emit_record(app, name, p);
}

}  // namespace avno::desktop
