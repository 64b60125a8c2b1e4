/*
 * Turns a session's stored state into JSON and back. Writing follows the schema tables, while
 * reading parses the text, checks version and session by hand, then decodes summary and evidence
 * separately, so a fault in one leaves the other intact. Evidence is re-encoded from its decoded
 * entries before its byte limit is measured, so that limit holds for the normalised form, not the
 * bytes read.
 */
#include "assistant/records/conversation_state_records.h"

#include <set>

#include "libs/core/utf8.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace avno::records {

using json::field;

const json::RecordSchema& json_schema(json::Tag<Summary>) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const json::RecordSchema schema{
      .name = "Summary",
      .fields = {field<&Summary::covered_boundary_message_uuid>("covered_boundary_message_uuid"),
                 field<&Summary::covered_prefix_fingerprint>("covered_prefix_fingerprint"),
                 field<&Summary::text>("text")}};
  return schema;
}

// Serves writing: the decoder below looks its keys up by hand, so a field added here must be added
// there too to be read back.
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
  // The size is taken before trimming, so 16385 bytes are too many even when the last one is a
  // space.
  return text.size() > kSummaryTextMaxBytes || core::trim_unicode_space(text).empty();
}

json::Result<Summary> decode_summary_value(const json::Value& value) { return json::from_value<Summary>(value); }

json::Result<AnswerEvidence> decode_answer_evidence_value(const json::Value& value) {
  return json::from_value<AnswerEvidence>(value);
}

namespace {

std::vector<json::Value> kept_evidence(const json::Value* value, const EvidencePassagesCheck& passages_acceptable) {
  std::vector<json::Value> kept;
  // Nine entries give an empty list, not the first eight, and duplicates count towards the nine.
  if (!value || !value->is_array() || value->as_array().size() > kEvidenceMaxItems) return kept;
  std::set<json::Uuid> seen;
  for (const auto& stored : value->as_array()) {
    auto entry = decode_answer_evidence_value(stored);
    if (!entry || entry->prefix_fingerprint.size() != 64 || !passages_acceptable(entry->passages)) continue;
    // Must stay after the checks above, so that a refused entry does not claim its uuid. Of two
    // acceptable entries with one uuid, the first wins.
    if (!seen.insert(entry->assistant_message_uuid).second) continue;
    kept.push_back(json::to_value(*entry));
  }
  // All or nothing: an oversized list is emptied, not shortened.
  if (write_evidence_list_json(kept).size() > kEvidenceListMaxBytes) kept.clear();
  return kept;
}

}  // namespace

std::optional<ConversationStateRecord> decode_conversation_state_record(std::string_view text,
                                                                        const json::Uuid& session,
                                                                        const EvidencePassagesCheck& passages_acceptable) {
  if (text.size() > kConversationStateMaxBytes) return std::nullopt;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* version = value->find("format_version");
  // The kind test refuses 2.0 and "2", and it runs before `as_uint64` is called.
  if (!version || version->kind() != json::Value::Kind::uint64 || version->as_uint64() != kConversationStateVersion)
    return std::nullopt;
  const auto* uuid = value->find("session_uuid");
  // Compared as text, so another spelling of the same uuid does not match.
  if (!uuid || !uuid->is_string() || uuid->as_string() != session.to_string()) return std::nullopt;
  ConversationStateRecord record;
  record.session_uuid = session;
  if (const auto* summary = value->find("summary"); summary && !summary->is_null()) {
    if (auto decoded = decode_summary_value(*summary); decoded && !summary_text_unusable(decoded->text))
      record.summary = std::move(*decoded);
  }
  record.evidence = kept_evidence(value->find("evidence"), passages_acceptable);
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
