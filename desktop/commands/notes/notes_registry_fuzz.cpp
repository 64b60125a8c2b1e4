// libFuzzer target: the notes registry reader on arbitrary bytes, then the registry checks and,
// for a registry that passes, a write and read back that must give the same registry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/commands/notes/notes_registry_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace avno::desktop;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto file = notes::parse_registry_bytes(bytes);
  if (!file || !notes::validate_registry(*file)) return 0;
  auto text = write_registry_file(*file);
  if (!text) std::abort();  // a checked registry is valid UTF-8, so it can always be written
  auto again = notes::parse_registry_bytes(*text);
  if (!again || !(*again == *file)) std::abort();
  return 0;
}
