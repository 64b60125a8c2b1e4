// Fuzz target for the range and partial sidecar readers: any text must be read or refused as
// absent, never crash; what is read must be written back and read again to the same record, and
// a stored range sidecar must be checked against a download without fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/assets/download_sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace avno::assets;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ranges = decode_range_metadata(text)) {
    auto again = decode_range_metadata(encode_range_metadata(*ranges));
    if (!again || !(*again == *ranges)) std::abort();
    const DownloadTarget target{"model.gguf", ranges->url, ranges->sha256, "/nonexistent/model.gguf", ranges->size_bytes};
    const std::optional<ResponseValidators> validators = ResponseValidators{ranges->etag, ranges->last_modified};
    (void)range_metadata_matches(*ranges, target, ranges->size_bytes, validators, plan_ranges(ranges->size_bytes));
  }
  if (auto partial = decode_partial_metadata(text)) {
    auto again = decode_partial_metadata(encode_partial_metadata(*partial));
    if (!again || !(*again == *partial)) std::abort();
  }
  return 0;
}
