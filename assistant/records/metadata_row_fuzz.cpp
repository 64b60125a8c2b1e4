// libFuzzer target for the knowledge-pack metadata row reader: one line of a decompressed block
// in, a row or one error out, never a crash; a row that parses writes back to the same row.
//
// Built by the fuzz script with clang:
//   libs/json/{value,source,reader,writer,uuid,schema}.cpp
//   assistant/records/metadata_row_records.cpp assistant/records/metadata_row_fuzz.cpp
// Seeds: assistant/records/fuzz_seeds/metadata_row/.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assistant/records/metadata_row_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto row = avno::records::parse_metadata_row(line);
  if (!row) return 0;
  auto again = avno::records::parse_metadata_row(avno::json::to_text(*row));
  // The writer repairs invalid UTF-8, which the reader never lets through, so equality holds.
  if (!again || again->title != row->title || again->text != row->text || again->section != row->section) {
    std::abort();
  }
  return 0;
}
