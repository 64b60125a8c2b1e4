#include "assistant/records/conversation_state_records.h"

#include <set>

#include "libs/core/utf8.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace avno::records {

using json::field;

const json::RecordSchema& json_schema(json::Tag<Summary>) {
  static const json::RecordSchema schema{
      .name = "Summary",
      .fields = {field<&Summary::covered_boundary_message_uuid>("covered_boundary_message_uuid"),
                 field<&Summary::covered_prefix_fingerprint>("covered_prefix_fingerprint"),
                 field<&Summary::text>("text")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ConversationStateRecord>) {
  static const json::RecordSchema schema{
      .name = "ConversationStateRecord",
      .fields = {field<&ConversationStateRecord::format_version>("format_version"),
                 field<&ConversationStateRecord::session_uuid>("session_uuid"),
                 field<&ConversationStateRecord::summary>("summary"),
                 field<&ConversationStateRecord::evidence>("evidence")}};
  return schema;
}

std::string write_conversation_state_json(const ConversationStateRecord& record) {
  return json::to_text(record);
}

std::string write_evidence_list_json(const std::vector<json::Value>& evidence) {
  return json::write(json::Value(json::Array(evidence.begin(), evidence.end())));
}

bool summary_text_unusable(std::string_view text) {
  return text.size() > kSummaryTextMaxBytes || core::trim_unicode_space(text).empty();
}

namespace {

// An evidence entry that can be kept: an object naming its answer message, with a 64-byte
// prefix fingerprint and 1 to 7 passages whose JSON fits 12288 bytes.
std::optional<json::Uuid> evidence_answer(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto* answer = entry.find("assistant_message_uuid");
  const auto* fingerprint = entry.find("prefix_fingerprint");
  const auto* passages = entry.find("passages");
  if (!answer || !answer->is_string() || !fingerprint || !fingerprint->is_string() || !passages ||
      !passages->is_array())
    return std::nullopt;
  if (fingerprint->as_string().size() != 64) return std::nullopt;
  const auto& list = passages->as_array();
  if (list.empty() || list.size() > 7 || json::write(*passages).size() > kEvidenceListMaxBytes)
    return std::nullopt;
  auto uuid = json::Uuid::parse(answer->as_string());
  if (!uuid) return std::nullopt;
  return *uuid;
}

std::vector<json::Value> kept_evidence(const json::Value* value) {
  std::vector<json::Value> kept;
  if (!value || !value->is_array() || value->as_array().size() > kEvidenceMaxItems) return kept;
  std::set<json::Uuid> seen;
  for (const auto& entry : value->as_array()) {
    auto answer = evidence_answer(entry);
    if (!answer || !seen.insert(*answer).second) continue;
    kept.push_back(entry);
  }
  if (write_evidence_list_json(kept).size() > kEvidenceListMaxBytes) kept.clear();
  return kept;
}

}  // namespace

std::optional<ConversationStateRecord> decode_conversation_state_record(std::string_view text,
                                                                        const json::Uuid& session) {
  if (text.size() > kConversationStateMaxBytes) return std::nullopt;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* version = value->find("format_version");
  if (!version || version->kind() != json::Value::Kind::uint64 || version->as_uint64() != kConversationStateVersion)
    return std::nullopt;
  const auto* uuid = value->find("session_uuid");
  if (!uuid || !uuid->is_string() || uuid->as_string() != session.to_string()) return std::nullopt;
  ConversationStateRecord record;
  record.session_uuid = session;
  if (const auto* summary = value->find("summary"); summary && !summary->is_null()) {
    if (auto decoded = json::from_value<Summary>(*summary); decoded && !summary_text_unusable(decoded->text))
      record.summary = std::move(*decoded);
  }
  record.evidence = kept_evidence(value->find("evidence"));
  return record;
}

json::Value serialize_transcript_excerpt(const LookupExcerpt& excerpt) {
  json::Object object;
  object.set("message_uuid", excerpt.message_uuid.to_string());
  object.set("speaker", excerpt.speaker);
  object.set("start_utf8", excerpt.start_utf8);
  object.set("end_utf8", excerpt.end_utf8);
  object.set("text", excerpt.text);
  object.set("truncated", excerpt.truncated);
  return json::Value(std::move(object));
}

}  // namespace avno::records
