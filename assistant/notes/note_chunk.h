#pragma once
// Cutting one note into its title and heading-aware chunks of at most 1400 bytes.
//
// The note is read as light Markdown: fenced code blocks and ATX headings are recognised, all
// else is text. Long blocks become overlapping windows (200 bytes); a note of more than 1024
// chunks has its chunks merged once up to 1400 bytes. Pure; any thread.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/notes_index_records.h"

namespace avno::assistant::notes {

inline constexpr std::size_t kChunkBytes = 1400;
inline constexpr std::size_t kChunkOverlapBytes = 200;
inline constexpr std::size_t kRepackAboveChunks = 1024;
inline constexpr std::size_t kHeadingBytes = 512;

struct ChunkedNote {
  std::string title;                    // the first level-1 heading, else the document ID
  std::vector<NotesShardChunk> chunks;  // never empty
};

// Fails with "heading length or characters are invalid" or "source document produced no chunks".
std::expected<ChunkedNote, std::string> chunk_note(std::string_view document_id, std::string_view text);

}  // namespace avno::assistant::notes
