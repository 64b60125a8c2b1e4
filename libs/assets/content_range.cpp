/*
 * Judges a server's answer to a ranged request and works out how large the whole file is. A header
 * value passes visible_header first and then parse_content_range, which reads its numbers through
 * parse_unsigned. Each step answers nothing instead of guessing, so callers can't tell a missing
 * header from an unprintable or malformed one. check_content_range is the strict gate that
 * explains a refusal, while the other readers only report what was declared. No state is kept
 * between calls.
 */
#include "libs/assets/content_range.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "libs/core/utf8.h"

namespace avno::assets {

namespace {

std::optional<std::string_view> visible_header(const ResponseHead& head, std::string_view name) {
  auto value = head.header(name);
  if (!value || !is_visible_header_text(*value)) return std::nullopt;
  return value;
}

}  // namespace


std::optional<std::uint64_t> parse_unsigned(std::string_view v) {
  // Only one plus is dropped, because from_chars takes none itself: "+5" gives 5, while "++5" and
  // "+" give nothing.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars stops at the first non-digit without an error, so "12a" would pass as 12 if the end
  // were not compared. Overflow arrives through ec.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
  std::string_view s = core::trim_unicode_space(text);
  if (!s.starts_with("bytes ")) return std::nullopt;
  s.remove_prefix(6);
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view range = s.substr(0, slash), total = s.substr(slash + 1);
  auto dash = range.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto first = parse_unsigned(range.substr(0, dash));
  auto last = parse_unsigned(range.substr(dash + 1));
  // Both ends are inclusive, so "7-7" is one byte, and every range returned has first <= last.
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange out{*first, *last, std::nullopt};
  // A star leaves the total empty but keeps the range; an unreadable total refuses the whole
  // header.
  if (total != "*") {
    out.total = parse_unsigned(total);
    if (!out.total) return std::nullopt;
  }
  return out;
}

std::expected<void, DownloadError> check_content_range(const ResponseHead& head, std::uint64_t start,
                                                       std::uint64_t end, std::uint64_t total_size) {
  auto value = visible_header(head, "content-range");
  auto range = value ? parse_content_range(*value) : std::nullopt;
  if (!range) return std::unexpected(DownloadError::protocol("range response had no valid Content-Range"));
  if (range->first != start || range->last != end) {
    return std::unexpected(DownloadError::protocol(
        fmt::format("range mismatch: expected {}-{}, got {}-{}", start, end, range->first, range->last)));
  }
  if (range->total && *range->total != total_size) {
    return std::unexpected(DownloadError::protocol(
        fmt::format("range total mismatch: expected {}, got {}", total_size, *range->total)));
  }
  std::uint64_t length = saturating_length(start, end);
  // A missing Content-Length is accepted, but a declared one must equal the part's length: 100 for
  // 0-99.
  if (auto declared = head.content_length(); declared && *declared != length) {
    return std::unexpected(DownloadError::protocol(
        fmt::format("range length mismatch: expected {}, got {}", length, *declared)));
  }
  return {};
}

std::optional<std::uint64_t> content_range_start(const ResponseHead& head) {
  auto value = visible_header(head, "content-range");
  auto range = value ? parse_content_range(*value) : std::nullopt;
  if (!range) return std::nullopt;
  return range->first;
}

std::optional<std::uint64_t> response_total_size(const ResponseHead& head, std::uint64_t resume_offset) {
  auto value = visible_header(head, "content-range");
  if (auto range = value ? parse_content_range(*value) : std::nullopt; range && range->total) return range->total;
  auto length = head.content_length();
  // A zero length counts as unknown, not as an empty file.
  if (!length || *length == 0) return std::nullopt;
  // The length of a 206 covers only the remaining bytes: offset 5 and length 5 make 10. Other
  // statuses ignore the offset.
  if (head.status == 206 && resume_offset != 0) {
    std::uint64_t sum = resume_offset + *length;
    // Unsigned addition wraps, so a sum below one of its addends means overflow and is held at the
    // maximum.
    return sum < resume_offset ? UINT64_MAX : sum;
  }
  return length;
}

ResponseValidators response_validators(const ResponseHead& head) {
  ResponseValidators v;
  if (auto etag = visible_header(head, "etag")) v.etag = std::string(*etag);
  if (auto lm = visible_header(head, "last-modified")) v.last_modified = std::string(*lm);
  return v;
}

std::optional<std::string> if_range_validator(const std::optional<ResponseValidators>& v) {
  if (!v) return std::nullopt;
  if (v->etag) return v->etag;
  return v->last_modified;
}

}  // namespace avno::assets
