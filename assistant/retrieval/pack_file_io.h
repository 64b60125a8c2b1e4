#pragma once
// Reads of pack files by descriptor: exact reads at an offset, never past what was asked.

#include <cstdint>
#include <expected>
#include <span>

#include "assistant/retrieval/knowledge_error.h"

namespace avno::retrieval {

// Fills `out` from byte `offset` of `fd`. Errors: Io, or ShortRead when the file ends first.
std::expected<void, KnowledgeError> read_exact_at(int fd, std::uint64_t offset, std::span<char> out);

}  // namespace avno::retrieval
