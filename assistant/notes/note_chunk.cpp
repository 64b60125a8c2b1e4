/*
 * Cuts a note into chunks in one pass over its lines, followed by a sizing step. chunk_note first
 * unifies the line endings, then tracks the open fence and the current section while BlockBuilder
 * gathers text lines; a heading outside a fence closes the gathered block. Blocks over the chunk
 * limit are split into overlapping windows, and a very long chunk list is merged at the end. Sizes
 * are in bytes, and window cuts fall only where a UTF-8 character starts or the text ends.
 */
#include "assistant/notes/note_chunk.h"

#include <algorithm>
#include <optional>

#include "assistant/notes/notes_ids.h"
#include "libs/core/utf8.h"

namespace avno::assistant::notes {
namespace {

using Section = std::optional<std::string>;

// The byte length of the white-space character at `i` (i < size), or 0; ASCII without a table walk.
std::size_t space_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
  return core::leading_unicode_space(text.substr(i));
}

// The byte length of the white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  // No White_Space character takes more than three bytes in UTF-8. The equality requires one such
  // character to fill the whole suffix: U+3000 is found at k = 3.
  for (std::size_t k = 1; k <= 3 && k <= text.size(); ++k) {
    if (core::leading_unicode_space(text.substr(text.size() - k)) == k) return k;
  }
  return 0;
}

std::string_view trim_end(std::string_view text) {
  while (std::size_t k = trailing_space(text)) text.remove_suffix(k);
  return text;
}

bool has_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (space_at(text, i) != 0) return true;
  }
  return false;
}

// Up to three leading blanks (the space character only); npos when there are more.
std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n <= 3 ? n : std::string_view::npos;
}

// Gives 0 when `at` is at or past the end, so callers need no bounds test of their own.
std::size_t run_of(std::string_view line, std::size_t at, char c) {
  std::size_t n = 0;
  while (at + n < line.size() && line[at + n] == c) ++n;
  return n;
}

struct Fence {
  char ch = 0;  // 0: outside a fence
  std::size_t length = 0;
};

// Closing takes the same character, a run at least as long as the opening one, and nothing but
// white space after it. After "```", the line "``" stays inside the fence and "````" ends it.
bool closes_fence(std::string_view line, const Fence& fence) {
  const std::size_t at = indent_of(line);
  if (at == std::string_view::npos) return false;
  const std::size_t run = run_of(line, at, fence.ch);
  return run >= fence.length && core::trim_unicode_space(line.substr(at + run)).empty();
}

std::optional<Fence> opens_fence(std::string_view line) {
  const std::size_t at = indent_of(line);
  if (at == std::string_view::npos || at >= line.size()) return std::nullopt;
  const char c = line[at];
  if (c != '`' && c != '~') return std::nullopt;
  const std::size_t run = run_of(line, at, c);
  if (run < 3) return std::nullopt;
  // A backtick later in the line makes it ordinary text, as in "``` a`b". Tilde fences have no
  // such limit: "~~~ a~b" opens one.
  if (c == '`' && line.substr(at + run).find('`') != std::string_view::npos) return std::nullopt;
  return Fence{c, run};
}

// Words joined by single blanks.
std::string collapse_spaces(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  bool pending = false;
  while (i < text.size()) {
    if (const std::size_t k = space_at(text, i)) {
      // White space is only noted here and written before the next word, so none appears at either
      // end of the result.
      pending = !out.empty();
      i += k;
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += text[i++];
  }
  return out;
}

struct Heading {
  int level = 0;
  std::string text;
};

// A heading line's level and normalised text; nothing for a text line.
std::optional<Heading> heading_of(std::string_view line) {
  const std::size_t at = indent_of(line);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t run = run_of(line, at, '#');
  if (run < 1 || run > 6) return std::nullopt;
  const std::size_t after = at + run;
  // The hashes must be followed by white space or the end of the line, so "#tag" is text.
  if (after < line.size() && space_at(line, after) == 0) return std::nullopt;
  std::string_view text = core::trim_unicode_space(line.substr(after));
  // A closing run of hashes counts only after white space: "Closing ##" becomes "Closing", while
  // "C#" keeps its hash. Without this test the heading text "##" would be taken as a closing run
  // and vanish.
  if (has_space(text)) {
    std::size_t last_end = 0;  // end of the last white-space character
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t k = space_at(text, i);
      i += k != 0 ? k : 1;
      if (k != 0) last_end = i;
    }
    const std::string_view tail = text.substr(last_end);
    if (!tail.empty() && tail.find_first_not_of('#') == std::string_view::npos) {
      text = trim_end(text.substr(0, last_end));
    }
  }
  Heading h{static_cast<int>(run), collapse_spaces(text)};
  // A heading without text, such as a lone "#", is kept as a text line.
  if (h.text.empty()) return std::nullopt;
  return h;
}

struct Block {
  std::string text;
  Section section;
};

class BlockBuilder {
 public:
  // Leading white space stays, trailing white space goes, and a run of blank lines shrinks to one.
  void add_text_line(std::string_view line) {
    line = trim_end(line);
    if (line.empty()) {
      if (lines_.empty() || lines_.back().empty()) return;
      lines_.emplace_back();
      return;
    }
    lines_.emplace_back(line);
  }

  // Ends the block and leaves the builder empty for the next one. A section without text still
  // yields a block: its heading becomes the text, so "## Two" directly followed by "### Three"
  // gives the chunk "Two" with no section. With neither lines nor section nothing is added.
  void finish(const Section& section, std::vector<Block>& out) {
    while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
    if (!lines_.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i != 0) joined += '\n';
        joined += lines_[i];
      }
      out.push_back({std::move(joined), section});
    } else if (section) {
      out.push_back({*section, std::nullopt});
    }
    lines_.clear();
  }

 private:
  std::vector<std::string> lines_;  // never starts with a blank line
};

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the second half of "\r\n", which would otherwise count as an extra blank line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::size_t> cut_points(std::string_view text) {
  std::vector<std::size_t> points;
  points.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are no place to cut. "a" followed by a
    // three-byte character gives the points 0, 1 and 4. They ascend, as the binary searches in
    // add_windows require.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) points.push_back(i);
  }
  points.push_back(text.size());
  return points;
}

void add_windows(const Block& block, std::vector<NotesShardChunk>& out) {
  const std::string_view text = block.text;
  const std::vector<std::size_t> points = cut_points(text);
  std::size_t start = 0;
  std::size_t least_end = points.size() > 1 ? points[1] : points[0];
  for (;;) {
    // The last point not past start + 1400, but at least the least end.
    auto it = std::upper_bound(points.begin(), points.end(), start + kChunkBytes);
    std::size_t end = *std::prev(it);
    // The least end is the next point after the start, so each window takes in at least one
    // character and the loop moves forward.
    end = std::max(end, least_end);
    const std::string_view window = core::trim_unicode_space(text.substr(start, end - start));
    if (!window.empty()) out.push_back({block.section, std::string(window)});
    if (end == text.size()) return;
    // The next window starts at the first point no earlier than 200 bytes before this end, so the
    // overlap is at most 200 bytes. For 1401 ASCII bytes the windows are 0 to 1400 and 1200 to
    // 1401.
    const std::size_t back = end >= kChunkOverlapBytes ? end - kChunkOverlapBytes : 0;
    auto next = std::lower_bound(points.begin(), points.end(), back);
    std::size_t next_start = *next;
    // When stepping back would not move past the current start, or finds no point before the end,
    // the next window starts at the end without overlap.
    if (!(next_start > start && next_start < end)) {
      next_start = end;
      next = std::lower_bound(points.begin(), points.end(), end);
    }
    start = next_start;
    least_end = std::next(next) != points.end() ? *std::next(next) : text.size();
  }
}

// One greedy pass in order: each chunk joins the last one if the text, the separator and the new
// text together fit in 1400 bytes, else it starts a new one. An appended chunk's section is
// written into the text as a "## " line.
std::vector<NotesShardChunk> repack(std::vector<NotesShardChunk> chunks) {
  std::vector<NotesShardChunk> out;
  for (auto& chunk : chunks) {
    if (!out.empty()) {
      const std::string sep = chunk.section ? "\n\n## " + *chunk.section + "\n" : std::string("\n\n");
      NotesShardChunk& last = out.back();
      if (last.text.size() + sep.size() + chunk.text.size() <= kChunkBytes) {
        last.text += sep;
        last.text += chunk.text;
        // A merged chunk keeps its section only while both sides have the same one; once cleared
        // it stays empty for later merges.
        if (!(last.section && chunk.section && *last.section == *chunk.section)) last.section.reset();
        continue;
      }
    }
    out.push_back(std::move(chunk));
  }
  return out;
}

}  // namespace

std::expected<ChunkedNote, std::string> chunk_note(std::string_view document_id, std::string_view text) {
  const std::string normalized = normalize_line_endings(text);
  std::optional<std::string> title;
  Section section;
  Fence fence;
  BlockBuilder block;
  std::vector<Block> blocks;

  std::string_view rest = normalized;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);

    // Fences come before headings, so a "# x" line in a code block stays text. A fence that is
    // never closed runs to the end of the note.
    if (fence.ch != 0) {
      if (closes_fence(line, fence)) fence = {};
      block.add_text_line(line);
      continue;
    }
    if (auto opened = opens_fence(line)) {
      fence = *opened;
      block.add_text_line(line);
      continue;
    }
    auto heading = heading_of(line);
    if (!heading) {
      block.add_text_line(line);
      continue;
    }
    // The limit applies to the collapsed heading text, and one bad heading fails the whole note.
    if (heading->text.size() > kHeadingBytes || has_control(heading->text)) {
      return std::unexpected("heading length or characters are invalid");
    }
    // Must run before the section changes, since the gathered lines belong to the heading above
    // them.
    block.finish(section, blocks);
    // Only the first level-1 heading becomes the title, and the text after it has no section.
    // Later ones name sections like the lower levels do.
    if (heading->level == 1 && !title) {
      title = std::move(heading->text);
      section.reset();
    } else {
      section = std::move(heading->text);
    }
  }
  block.finish(section, blocks);

  ChunkedNote out;
  out.title = title ? *title : std::string(document_id);
  // A note with only a title, or with no text at all, still gets one chunk that holds the title or
  // the document ID.
  if (blocks.empty()) blocks.push_back({out.title, std::nullopt});
  for (const auto& b : blocks) {
    if (b.text.size() <= kChunkBytes) {
      out.chunks.push_back({b.section, b.text});
    } else {
      add_windows(b, out.chunks);
    }
  }
  if (out.chunks.size() > kRepackAboveChunks) out.chunks = repack(std::move(out.chunks));
  if (out.chunks.empty()) return std::unexpected("source document produced no chunks");
  return out;
}

}  // namespace avno::assistant::notes
