// Fuzz target for the readers of ranged answers: the input is a status line and header lines as
// a server sends them (names lower-cased and values trimmed, as the HTTP client stores them).
// Content-Range, Content-Length, the validators and the declared size must be read or refused,
// never crash, and an accepted range must be ordered.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libs/assets/content_range.h"

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

avno::assets::ResponseHead head_of(std::string_view text) {
  avno::assets::ResponseHead head;
  bool first = true;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (first) {
      first = false;
      head.status = static_cast<long>(avno::assets::parse_unsigned(trim(line)).value_or(200) % 1000);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trim(line.substr(0, colon)));
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    head.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  }
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace avno::assets;
  const auto head = head_of(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& [name, value] : head.headers) {
    if (auto range = parse_content_range(value); range && range->last < range->first) std::abort();
    (void)parse_unsigned(value);
  }
  (void)head.content_length();
  (void)response_total_size(head, 0);
  (void)response_total_size(head, 1'000'000);
  (void)if_range_validator(response_validators(head));
  if (auto start = content_range_start(head)) {
    auto range = parse_content_range(*head.header("content-range"));
    if (!range || range->first != *start) std::abort();
    (void)check_content_range(head, range->first, range->last, range->total.value_or(range->last + 1));
  }
  (void)check_content_range(head, 0, 99, 100);
  return 0;
}
