/*
 * Looks back from the question for the newest answer with a fitting evidence record, then compares
 * the sources the question names with those of the current excerpts. The answer's own text
 * supplies the earlier sources for that comparison, and its record supplies the passages to
 * return. The result is all of that answer's passages or none.
 */
#include "assistant/conversation/followup.h"

#include <algorithm>
#include <optional>

#include "assistant/conversation/cues.h"
#include "assistant/conversation/evidence.h"
#include "assistant/conversation/source_names.h"
#include "assistant/retrieval/citation.h"

namespace avno::conversation {

namespace {

struct PreviousAnswer {
  std::size_t position = 0;  // index of the answer's first occurrence
  // Points into the caller's evidence span, so it is valid only as long as those records are.
  const records::AnswerEvidence* evidence = nullptr;
};

// The newest message with a fitting record; the fingerprint is computed only for candidates.
std::optional<PreviousAnswer> previous_grounded_answer(std::span<const HistoryMessage> messages,
                                                       std::span<const records::AnswerEvidence> evidence) {
  // Starts at the message before the question: with 5 messages it visits 3, 2, 1, 0. An empty span
  // would wrap the subtraction, so the caller returns before this.
  for (std::size_t i = messages.size() - 1; i-- > 0;) {
    for (const auto& record : evidence) {
      if (record.assistant_message_uuid != messages[i].id) continue;
      const auto first = std::find_if(messages.begin(), messages.end(),
                                      [&](const HistoryMessage& m) { return m.id == record.assistant_message_uuid; });
      const auto k = static_cast<std::size_t>(first - messages.begin());
      if (first->sender != Sender::assistant) continue;
      if (record.prefix_fingerprint != history_fingerprint(messages.first(k + 1))) continue;
      return PreviousAnswer{k, &record};
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<records::IncludedPassage> resolve_followup_sources(std::span<const HistoryMessage> messages,
                                                               std::span<const records::AnswerEvidence> evidence,
                                                               std::string_view question,
                                                               std::span<const records::GroundedExcerpt> excerpts) {
  if (messages.empty()) return {};
  const auto previous = previous_grounded_answer(messages, evidence);
  // Only the newest fitting answer is considered. If its passages are invalid, no older answer is
  // tried.
  if (!previous || !validate_included_passages(previous->evidence->passages)) return {};
  const auto sources = retrieval::split_answer_sources(messages[previous->position].text).sources;
  const auto named = named_source_keys(question, sources, excerpts);
  const auto found_now = [&](const retrieval::SourceKey& key) {
    return std::any_of(excerpts.begin(), excerpts.end(),
                       [&](const records::GroundedExcerpt& e) { return retrieval::source_key(e.source) == key; });
  };
  // all_of is true for an empty list, so a question that names no source needs its own test to
  // carry the passages over.
  const bool carry = refers_to_earlier_context(question) || mentions_my_or_our(question) || named.empty() ||
                     !std::all_of(named.begin(), named.end(), found_now);
  if (!carry) return {};
  return previous->evidence->passages;
}

}  // namespace avno::conversation
