// Reading the answers of ranged requests: Content-Range, the validators and the declared size.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/assets/download_error.h"
#include "libs/assets/http_client.h"

namespace avno::assets {

// The ETag and Last-Modified of one response, each only when it is visible ASCII.
struct ResponseValidators {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  bool operator==(const ResponseValidators&) const = default;
};

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;  // nothing for "*"
};

// "bytes <first>-<last>/<total or *>" (trimmed); nothing when it is not a valid byte range.
std::optional<ContentRange> parse_content_range(std::string_view text);

// The answer to a part request fits start..end of a file of `total_size` bytes, else Protocol.
std::expected<void, DownloadError> check_content_range(const ResponseHead& head, std::uint64_t start,
                                                       std::uint64_t end, std::uint64_t total_size);

// The first offset of a valid Content-Range header.
std::optional<std::uint64_t> content_range_start(const ResponseHead& head);

// The whole file's size as the answer declares it (Content-Range total, else Content-Length,
// moved by the resume offset for a 206); nothing when unknown.
std::optional<std::uint64_t> response_total_size(const ResponseHead& head, std::uint64_t resume_offset);

// ETag and Last-Modified headers whose bytes are all a tab or 0x20..0x7E.
ResponseValidators response_validators(const ResponseHead& head);

// The value to send as If-Range: the ETag, else Last-Modified, else nothing.
std::optional<std::string> if_range_validator(const std::optional<ResponseValidators>& validators);

// Unsigned decimal with an optional leading "+", digits only, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// end - start + 1, saturating; a range whose end lies before its start counts as 1.
inline std::uint64_t saturating_length(std::uint64_t start, std::uint64_t end) {
  if (end < start) return 1;
  std::uint64_t d = end - start;
  return d == UINT64_MAX ? d : d + 1;
}

}  // namespace avno::assets
