/*
 * Delegates appending the sources block to the retrieval function of the same name and reduces its
 * error to message text.
 */
#include "assistant/db/chat/answer_sources.h"

namespace avno::db {

std::expected<std::string, std::string> append_grounded_sources_block(
    std::string_view text, const std::vector<records::GroundedSource>& sources) {
  auto stored = retrieval::append_grounded_sources_block(text, sources);
  if (!stored) return std::unexpected(stored.error().message());
  return std::move(*stored);
}

}  // namespace avno::db
