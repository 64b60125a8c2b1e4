// The knowledge-context block of one answer, fitted to the prompt: the selected sources are
// pinned first (their last ones dropped while even their shortest form does not fit), current
// excerpts fill the room left, and the block's byte limit is searched down while the prompt
// is over its token limit. Every passage of the fitted block must be backed by a text the
// selection holds. Runs on the preparation's thread; every count goes through its services.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/conversation/grounding_selection.h"
#include "assistant/conversation/preparation_state.h"
#include "assistant/retrieval/grounded.h"

namespace avno::conversation {

struct FittedGrounding {
  std::optional<retrieval::KnowledgeContext> knowledge;
  std::uint64_t knowledge_tokens = 0;  // prompt tokens with the block minus without it
  bool lookup_used = false;
  bool trimmed = false;  // a selected source was dropped or the byte limit searched down
};

struct PromptTexts {
  std::string system;
  std::string current;
};

// The block before the current message, or after the system text.
PromptTexts compose_grounded_prompt(bool knowledge_in_user_message, std::string system, std::string current,
                                    const std::optional<retrieval::KnowledgeContext>& block);

// The pinned form of a selected passage. Errors: "Current source has no usable text",
// "Historical source has no verified spans", or the passage builder's text.
std::expected<records::ReferencedPassage, std::string> render_source_excerpt(const SelectedPassage& passage);

// The earlier-answer passages behind every pair of the block, found among the selection's
// current excerpts, then its selected and unselected earlier passages. Error: "Fitted source
// coverage could not be verified".
std::expected<std::vector<records::ReferencedPassage>, std::string> fitted_referenced_passages(
    const GroundingSelection& selection, const std::optional<retrieval::KnowledgeContext>& block);

struct FitRequest {
  std::string system;
  std::string current;
  std::uint64_t budget = 0;
  bool knowledge_in_user_message = false;
  std::optional<records::ToolRequest> tools;
};

Prepared<FittedGrounding> fit_grounded_context(const GroundingSelection& selection, const FitRequest& request,
                                               PreparationServices& services);

// The fitted block as the history renderer places it: its text, the current question's anchor
// (fingerprint of the whole history, its last message, the block's digest) and the earlier
// anchor when it is reused.
struct GroundedContextRecord {
  std::string text;
  std::string prefix_fingerprint;
  json::Uuid message_id;
  BlockDigest digest{};
  std::optional<GroundingAnchor> previous;
};

// SHA-256 of {"text","sources","included_passages"} written compact.
BlockDigest knowledge_context_digest(const retrieval::KnowledgeContext& knowledge);

// `previous` is reused when its digest is the block's, its message is a user message of `history`
// (the question included) and the history up to that message still has its fingerprint.
// Error: InvalidHistory for an empty history.
Prepared<GroundedContextRecord> build_grounded_context_record(const retrieval::KnowledgeContext& knowledge,
                                                              const std::optional<GroundingAnchor>& previous,
                                                              std::span<const HistoryMessage> history);

// The record as the turn's grounded context: attached to the reused anchor's question, else to
// the current one.
GroundedContext grounded_context_of(const GroundedContextRecord& record);

}  // namespace avno::conversation
