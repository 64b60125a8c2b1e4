/*
 * Checks chunk_note on short notes whose title and chunks can be read off the table, then at its
 * size limits: 512 bytes for a heading, 1400 for a chunk and 1024 chunks before merging. Long
 * inputs are generated so that the expected cuts can be worked out by arithmetic.
 */
#include "assistant/notes/note_chunk.h"

#include <gtest/gtest.h>

#include "assistant/notes/notes_index_validation.h"

namespace avno::assistant::notes {
namespace {

using Chunks = std::vector<NotesShardChunk>;

// A failed note is reported and replaced by an empty one, so the calling test goes on without
// dereferencing an error.
ChunkedNote chunk(std::string_view text, std::string_view id = "doc.md") {
  auto r = chunk_note(id, text);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : ChunkedNote{};
}

TEST(NoteChunk, TitlesSectionsAndBlocks) {
  // In the row that mixes "\r\n" with a lone "\r", three blank lines lie between "a" and "b" and
  // shrink to one. In the last row the wide spaces are no heading indent, so the line stays text
  // with its leading white space.
  const struct {
    std::string text;
    std::string title;
    Chunks chunks;
  } cases[] = {
      {"# Only\n", "Only", {{std::nullopt, "Only"}}},
      {"", "doc.md", {{std::nullopt, "doc.md"}}},
      {"intro\n# T\nbody\n# Again\nmore", "T",
       {{std::nullopt, "intro"}, {std::nullopt, "body"}, {"Again", "more"}}},
      {"## Two\n### Three\ntext", "doc.md", {{std::nullopt, "Two"}, {"Three", "text"}}},
      {"#tag\n####### seven\n#\n", "doc.md", {{std::nullopt, "#tag\n####### seven\n#"}}},
      {"## Closing ##\nx\n##   spaced    out  \ny", "doc.md", {{"Closing", "x"}, {"spaced out", "y"}}},
      {"## C#\nx\n## ##\ny", "doc.md", {{"C#", "x"}, {"##", "y"}}},
      {"a  \r\n\r\n\r\n\rb\t\n\n", "doc.md", {{std::nullopt, "a\n\nb"}}},
      {"  ```\n# not a heading\n  ```\n## H\nz", "doc.md", {{std::nullopt, "  ```\n# not a heading\n  ```"}, {"H", "z"}}},
      {"    ```\n# T\n", "T", {{std::nullopt, "    ```"}}},
      {"```\n````\n# T", "T", {{std::nullopt, "```\n````"}}},
      {"```\n``\n# in\n", "doc.md", {{std::nullopt, "```\n``\n# in"}}},
      {"``` a`b\n# T\n", "T", {{std::nullopt, "``` a`b"}}},
      {"~~~ a~b\n# in\n~~~\n", "doc.md", {{std::nullopt, "~~~ a~b\n# in\n~~~"}}},
      {"# T\n\xe3\x80\x80 \xe3\x80\x80# x\n", "T", {{std::nullopt, "\xe3\x80\x80 \xe3\x80\x80# x"}}},
  };
  for (const auto& c : cases) {
    const ChunkedNote got = chunk(c.text);
    EXPECT_EQ(got.title, c.title) << c.text;
    EXPECT_EQ(got.chunks, c.chunks) << c.text;
  }
}

TEST(NoteChunk, HeadingLimits) {
  EXPECT_TRUE(chunk_note("d", "## " + std::string(512, 'h')));
  // The raw text has 256 + 5 + 255 = 516 bytes; collapsing the five blanks to one brings it to
  // exactly 512.
  EXPECT_TRUE(chunk_note("d", "## " + std::string(256, 'h') + "     " + std::string(255, 'h')));
  EXPECT_EQ(chunk_note("d", "## " + std::string(513, 'h')).error(), "heading length or characters are invalid");
  // 0x7F is the control character DEL.
  EXPECT_EQ(chunk_note("d", "## a\x7f").error(), "heading length or characters are invalid");
}

TEST(NoteChunk, LongBlocksBecomeOverlappingWindows) {
  EXPECT_EQ(chunk(std::string(1400, 'x')).chunks, (Chunks{{std::nullopt, std::string(1400, 'x')}}));
  std::string text(1401, 'x');
  // Cycling letters make a window that starts a few bytes off compare unequal, which a run of one
  // letter could hide.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  const auto two = chunk(text).chunks;
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].text, text.substr(0, 1400));
  // 1400 - 200 = 1200, so the second window holds the last 201 bytes.
  EXPECT_EQ(two[1].text, text.substr(1200));

  // A three-byte character straddling byte 1400 stays whole in the next window.
  const std::string wide = std::string(1399, 'a') + "\xe2\x82\xac" + std::string(100, 'b');
  const auto cut = chunk(wide).chunks;
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].text, std::string(1399, 'a'));
  // The first window ends at 1399, before the wide character, so the next starts at 1399 - 200 =
  // 1199.
  EXPECT_EQ(cut[1].text, wide.substr(1199));
  for (const auto& c : cut) EXPECT_TRUE(is_valid_chunk_text(c.text));
}

TEST(NoteChunk, ManySmallSectionsAreRepacked) {
  std::string text;
  // 1025 sections are one more than the limit, so merging sets in. Neighbours alternate between S0
  // and S1, which leaves the merged chunk without a section.
  for (int i = 0; i < 1025; ++i) text += "## S" + std::to_string(i % 2) + "\nline " + std::to_string(i) + "\n";
  const auto chunks = chunk(text).chunks;
  ASSERT_LT(chunks.size(), 1025u);
  EXPECT_EQ(chunks[0].section, std::nullopt);
  EXPECT_EQ(chunks[0].text.substr(0, 28), "line 0\n\n## S1\nline 1\n\n## S0\n");
  for (const auto& c : chunks) EXPECT_LE(c.text.size(), 1400u);

  std::string same;
  // Equal sections survive merging. Each "line" adds 4 bytes and a 7-byte separator, so the first
  // chunk takes 127 of them: 4 + 126 * 11 = 1390.
  for (int i = 0; i < 1025; ++i) same += "## S\nline\n";
  EXPECT_EQ(chunk(same).chunks.front().section, "S");
}

}  // namespace
}  // namespace avno::assistant::notes
