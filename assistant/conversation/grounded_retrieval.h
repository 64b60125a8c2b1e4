// The knowledge block a retrieval answers: the candidates' referenced passages and searched
// excerpts within a byte limit, unfitted to any prompt. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "assistant/records/grounding_records.h"
#include "assistant/retrieval/grounded.h"

namespace avno::conversation {

// The block at min(`byte_limit`, the candidates' maxUtf8Bytes); none when nothing fits. Error:
// the block builder's text.
std::expected<std::optional<retrieval::KnowledgeContext>, std::string> grounded_retrieval_limited(
    const records::GroundingCandidates& candidates, std::uint64_t byte_limit);

}  // namespace avno::conversation
