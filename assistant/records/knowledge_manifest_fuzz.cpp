// libFuzzer target for the knowledge-pack manifest reader: any bytes must give a manifest or
// one error, never a crash or a read past the input; what parses must write back and parse to
// the same members.
//
// Built by the fuzz script with clang:
//   libs/json/{value,source,reader,writer,uuid,schema}.cpp
//   assistant/records/knowledge_manifest_records.cpp assistant/records/knowledge_manifest_fuzz.cpp
// Seeds: assistant/records/fuzz_seeds/manifest/.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assistant/records/knowledge_manifest_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = avno::records::parse_manifest(text);
  if (manifest) {
    auto again = avno::records::parse_manifest(avno::json::to_text(*manifest));
    if (!again || again->dataset != manifest->dataset || again->count != manifest->count ||
        again->url_template != manifest->url_template || again->matryoshka != manifest->matryoshka) {
      std::abort();
    }
  } else if (manifest.error().text().empty()) {
    std::abort();  // every refusal says what went wrong
  }
  return 0;
}
