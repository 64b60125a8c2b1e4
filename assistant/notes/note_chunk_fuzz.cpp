// libFuzzer target: note chunking on arbitrary UTF-8 text. Every chunk must be whole UTF-8 of
// at most 1400 bytes and every section a heading of at most 512 bytes without control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assistant/notes/note_chunk.h"
#include "assistant/notes/notes_ids.h"
#include "libs/core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace avno;
  if (!core::check_utf8({data, size})) return 0;  // notes that are not UTF-8 are refused before chunking
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto chunked = assistant::notes::chunk_note("doc.md", text);
  if (!chunked) return 0;
  if (chunked->chunks.empty() || chunked->title.empty()) std::abort();
  for (const auto& c : chunked->chunks) {
    if (c.text.size() > 1400 || !core::check_utf8(core::text_bytes(c.text))) std::abort();
    if (c.section && (c.section->empty() || c.section->size() > 512 || assistant::notes::has_control(*c.section))) {
      std::abort();
    }
  }
  return 0;
}
