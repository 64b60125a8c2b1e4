/*
 * Turns the candidates into a block in one builder call, without choosing among them first; a
 * failed build leaves as plain message text, while a build that yields no block still counts as
 * success.
 */
#include "assistant/conversation/grounded_retrieval.h"

#include <algorithm>

namespace avno::conversation {

std::expected<std::optional<retrieval::KnowledgeContext>, std::string> grounded_retrieval_limited(
    const records::GroundingCandidates& candidates, std::uint64_t byte_limit) {
  const std::uint64_t limit = std::min<std::uint64_t>(byte_limit, candidates.max_utf8_bytes);
  auto block = retrieval::build_knowledge_context(candidates.referenced, candidates.searched, limit);
  if (!block) return std::unexpected(block.error().message());
  return std::move(*block);
}

}  // namespace avno::conversation
