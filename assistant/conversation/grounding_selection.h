// Which grounding candidates an answer is given, and in which order: sources the question names
// come first, earlier answers' passages stay when the question wants them, and current hits of
// the same passage refresh an earlier one instead of repeating it. At most 5 note and 2 pack
// passages are selected; earlier passages that lose their place are kept apart so that fitting
// can add them back when room is left. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assistant/records/grounding_records.h"

namespace avno::conversation {

inline constexpr std::size_t kMaxUsableQuestionBytes = 6144;

struct CurrentPassage {
  records::GroundedExcerpt excerpt;
};
struct HistoricalPassage {
  records::ReferencedPassage passage;
};
struct RefreshedPassage {
  records::GroundedExcerpt excerpt;
  records::ReferencedPassage passage;
};
using SelectedPassage = std::variant<CurrentPassage, HistoricalPassage, RefreshedPassage>;

// The excerpt's locator for current and refreshed passages, the reference's for historical ones.
const records::PassageLocator& selected_locator(const SelectedPassage& passage);
const records::GroundedSource& selected_source(const SelectedPassage& passage);
// The current excerpt of a current or refreshed passage.
const records::GroundedExcerpt* selected_excerpt(const SelectedPassage& passage);

struct GroundingSelection {
  std::vector<SelectedPassage> selected;
  std::vector<records::ReferencedPassage> unselected_history;
  std::vector<records::GroundedExcerpt> ordered_excerpts;
  std::uint64_t max_utf8_bytes = 0;
};

// Error: the candidate check's text.
std::expected<GroundingSelection, std::string> select_grounding_candidates(
    const records::GroundingCandidates& candidates, std::optional<std::string_view> question);

}  // namespace avno::conversation
