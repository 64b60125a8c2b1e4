/*
 * Keeps, in a conversation's state, the passages that belong to each assistant answer.
 * build_answer_evidence validates its input, replaces any entry for the same answer, appends the
 * new one and drops entries from the front until the list fits its limits. The entry built last is
 * therefore at the end.
 */
#include "assistant/conversation/evidence.h"

#include <algorithm>

#include "assistant/retrieval/passage.h"
#include "libs/json/schema.h"
#include "libs/json/writer.h"

namespace avno::conversation {

namespace {

// Entries are raw JSON, so one with the wrong shape or an unparsable id matches no answer and is
// left in place.
bool entry_of(const json::Value& entry, const json::Uuid& answer) {
  if (!entry.is_object()) return false;
  const auto* id = entry.find("assistant_message_uuid");
  if (!id || !id->is_string()) return false;
  auto parsed = json::Uuid::parse(id->as_string());
  return parsed && *parsed == answer;
}

bool over_limits(const std::vector<json::Value>& evidence) {
  return evidence.size() > records::kEvidenceMaxItems ||
         records::write_evidence_list_json(evidence).size() > records::kEvidenceListMaxBytes;
}

}  // namespace

bool validate_included_passages(std::span<const records::IncludedPassage> passages) {
  if (passages.empty() || passages.size() > kMaxAnswerPassages) return false;
  if (!std::all_of(passages.begin(), passages.end(),
                   [](const auto& p) { return retrieval::validate_included_passage(p); }))
    return false;
  // The byte limit applies to the list as written in JSON, not to the passage text alone.
  const std::vector<records::IncludedPassage> list(passages.begin(), passages.end());
  return records::write_included_passages_json(list).size() <= kMaxAnswerPassagesBytes;
}

void remove_answer_evidence(records::ConversationStateRecord& state, const json::Uuid& answer) {
  std::erase_if(state.evidence, [&](const json::Value& entry) { return entry_of(entry, answer); });
}

bool build_answer_evidence(records::ConversationStateRecord& state, std::span<const HistoryMessage> history,
                           std::vector<records::IncludedPassage> passages) {
  if (history.size() < 2) return false;
  const auto& answer = history.back();
  if (answer.sender != Sender::assistant || answer.session_id != state.session_uuid) return false;
  // Last check before the state is touched: up to here, a false return leaves the stored evidence
  // as it was.
  if (!validate_included_passages(passages) || validate_history(history) != HistoryCheck::valid) return false;
  remove_answer_evidence(state, answer.id);
  state.evidence.push_back(json::to_value(records::AnswerEvidence{answer.id, history_fingerprint(history),
                                                                   std::move(passages)}));
  while (!state.evidence.empty() && over_limits(state.evidence)) state.evidence.erase(state.evidence.begin());
  // The new entry was pushed last and removal starts at the front, so it goes only if it exceeds
  // the limits by itself. The list is then empty, older entries included, and the result is false.
  return !state.evidence.empty() && entry_of(state.evidence.back(), answer.id);
}

}  // namespace avno::conversation
