// libtiff over bytes in memory, shared by the TIFF decoder and the TIFF fallback.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <span>
#include <string>

namespace avno::image {

struct MemFile {
  std::span<const std::uint8_t> bytes;
  toff_t pos = 0;
};

// Opens `mem` (which must outlive the handle) with single allocations capped at the decode
// byte limit; null on failure, with the library's text in `last_tiff_message()`.
TIFF* open_tiff_memory(MemFile& mem);
// The last libtiff error text on this thread.
const std::string& last_tiff_message();

}  // namespace avno::image
