#pragma once
// The conversation state a chat session keeps beside its messages (its memory summary and the
// evidence of recent grounded answers), and the lookup excerpts shown to the model. Reading a
// stored state never fails: whatever breaks a rule reads as an absent state, a missing summary
// or dropped evidence.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/grounding_records.h"
#include "libs/json/schema.h"
#include "libs/json/value.h"

namespace avno::records {

inline constexpr std::uint32_t kConversationStateVersion = 2;
inline constexpr std::size_t kConversationStateMaxBytes = 32768;
inline constexpr std::size_t kSummaryTextMaxBytes = 16384;
inline constexpr std::size_t kEvidenceMaxItems = 8;
inline constexpr std::size_t kEvidenceListMaxBytes = 12288;

// The conversation memory: the last covered message, the fingerprint of the covered prefix and
// the memory text.
struct Summary {
  json::Uuid covered_boundary_message_uuid;
  std::string covered_prefix_fingerprint;
  std::string text;
  friend bool operator==(const Summary&, const Summary&) = default;
};

// One session's state. The evidence entries are kept as the JSON objects they were stored as
// (each with "assistant_message_uuid", "prefix_fingerprint" and "passages"); the grounding code
// builds and reads them.
struct ConversationStateRecord {
  std::uint32_t format_version = kConversationStateVersion;
  json::Uuid session_uuid;
  std::optional<Summary> summary;
  std::vector<json::Value> evidence;
};

const json::RecordSchema& json_schema(json::Tag<Summary>);
const json::RecordSchema& json_schema(json::Tag<ConversationStateRecord>);

// Compact JSON, keys in declared order, "summary" null when absent.
std::string write_conversation_state_json(const ConversationStateRecord& record);
// The compact JSON array of the entries.
std::string write_evidence_list_json(const std::vector<json::Value>& evidence);
// Whether the text is blank after trimming Unicode white space, or longer than 16384 bytes.
bool summary_text_unusable(std::string_view text);

// A stored "summary" value: an object with the three keys in any order, or the array of the
// three members in written order.
json::Result<Summary> decode_summary_value(const json::Value& value);
// A stored evidence entry as `AnswerEvidence`, object or array form.
json::Result<AnswerEvidence> decode_answer_evidence_value(const json::Value& value);

// Whether the passages of one stored answer may be kept: the grounding code's acceptance (1 to 7
// valid passages whose list fits 12288 bytes), which these records do not know.
using EvidencePassagesCheck = std::function<bool(std::span<const IncludedPassage>)>;

// The stored text read by the acceptance rules, or none when the state counts as absent. Each
// evidence entry is read as `AnswerEvidence` and kept, in its object form, only when its
// fingerprint has 64 bytes, `passages_acceptable` accepts its passages and no kept entry names
// the same answer; so an entry that fails never takes a slot, is never written back and never
// hides a later valid entry of its answer.
std::optional<ConversationStateRecord> decode_conversation_state_record(std::string_view text,
                                                                        const json::Uuid& session,
                                                                        const EvidencePassagesCheck& passages_acceptable);

// One excerpt of an earlier message; written only, as a generic JSON object (members in byte
// order of their names).
struct LookupExcerpt {
  json::Uuid message_uuid;
  std::string speaker;  // "user" or "assistant"
  std::uint64_t start_utf8 = 0;
  std::uint64_t end_utf8 = 0;
  std::string text;
  bool truncated = false;
};

json::Value serialize_transcript_excerpt(const LookupExcerpt& excerpt);

}  // namespace avno::records
