/*
 * Cleans and bounds a turn's source candidates, then has the block builders try them. Preparing
 * alters the searched texts and the byte limit before it validates, while validating alone changes
 * nothing. The size limits are checked first, so the builders get bounded input.
 */
#include "assistant/conversation/grounding_candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assistant/retrieval/grounded.h"
#include "assistant/retrieval/passage.h"
#include "libs/json/schema.h"

namespace avno::conversation {

namespace {

constexpr const char* kOverLimits = "Source candidates exceed the supported preparation limits";

bool is_pack(const records::GroundedSource& source) {
  return std::holds_alternative<records::GroundedSource::AvnoPack>(source.source);
}

bool over_limits(const records::GroundingCandidates& c) {
  const auto packs = std::count_if(c.searched.begin(), c.searched.end(), [](const auto& e) { return is_pack(e.source); });
  const auto notes = static_cast<std::ptrdiff_t>(c.searched.size()) - packs;
  if (c.referenced.size() > kMaxCandidatePassages || c.searched.size() > kMaxCandidatePassages ||
      packs > static_cast<std::ptrdiff_t>(retrieval::kMaxPackExcerpts) ||
      notes > static_cast<std::ptrdiff_t>(retrieval::kMaxNotePieces) || c.max_utf8_bytes > kMaxCandidateTextBytes)
    return true;
  // JSON has no number for NaN or infinity, so such a score is refused before the candidates are
  // written out as JSON below.
  for (const auto& e : c.searched)
    if (!std::isfinite(e.score) || e.text.size() > kMaxCandidateTextBytes) return true;
  for (const auto& r : c.referenced)
    for (const auto& text : r.passages)
      if (text.size() > kMaxCandidateTextBytes) return true;
  // Texts are measured singly above; this bounds their sum, with names, links and escapes counted
  // too.
  return json::to_text(c).size() > kMaxCandidatesJsonBytes;
}

}  // namespace

std::expected<void, std::string> validate_grounding_candidates(const records::GroundingCandidates& candidates) {
  if (over_limits(candidates)) return std::unexpected(std::string(kOverLimits));
  constexpr auto kNoLimit = std::numeric_limits<std::uint64_t>::max();
  // The built block is thrown away: what counts is whether the builder accepts the passages, with
  // no byte limit in play.
  if (auto alone = retrieval::build_knowledge_context(candidates.referenced, {}, kNoLimit); !alone)
    return std::unexpected(alone.error().message());
  // Hits are tried one at a time, and the first one refused supplies the error text.
  for (const auto& excerpt : candidates.searched)
    if (auto one = retrieval::build_excerpt_knowledge_context({excerpt}, kNoLimit); !one)
      return std::unexpected(one.error().message());
  return {};
}

std::expected<records::GroundingCandidates, std::string> prepare_grounding_sources(
    std::vector<records::ReferencedPassage> referenced, std::vector<records::GroundedExcerpt> searched,
    std::uint64_t max_utf8_bytes) {
  // Cleaning comes before cutting, so surrounding blanks do not use up the 6000 bytes.
  for (auto& excerpt : searched)
    excerpt.text = std::string(retrieval::cut_at_char_boundary(retrieval::sanitize_source_text(excerpt.text),
                                                               kMaxCandidateTextBytes));
  // Earlier passages go through unaltered, because their text has to match its span; one that is
  // too long is refused, not cut.
  records::GroundingCandidates candidates{std::move(referenced), std::move(searched),
                                          std::min<std::uint64_t>(max_utf8_bytes, kMaxCandidateTextBytes)};
  if (auto valid = validate_grounding_candidates(candidates); !valid) return std::unexpected(std::move(valid.error()));
  return candidates;
}

}  // namespace avno::conversation
