// The grounding candidates the front end hands back for a turn (passages earlier answers cited
// and the hits of the current search), checked against the limits of one answer before any of
// them is chosen: at most 7 of each kind, of the hits at most 2 from packs and 5 from notes,
// texts and the block of at most 6000 bytes, 64 KiB of JSON, and accepted by the block builders.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "assistant/records/grounding_records.h"

namespace avno::conversation {

inline constexpr std::size_t kMaxCandidatePassages = 7;
inline constexpr std::size_t kMaxCandidateTextBytes = 6000;
inline constexpr std::size_t kMaxCandidatesJsonBytes = 65536;

// The error text names what was refused.
std::expected<void, std::string> validate_grounding_candidates(const records::GroundingCandidates& candidates);

// The searched texts cleaned and cut to 6000 bytes, the byte limit capped at 6000, then checked.
std::expected<records::GroundingCandidates, std::string> prepare_grounding_sources(
    std::vector<records::ReferencedPassage> referenced, std::vector<records::GroundedExcerpt> searched,
    std::uint64_t max_utf8_bytes);

}  // namespace avno::conversation
