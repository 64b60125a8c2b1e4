#pragma once
// The parts of an absolute URL that source checks look at, through curl's URL parser.
// Thread-safe (no shared state).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace avno::retrieval {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // empty when the URL has none
  std::string user;    // empty when absent
  std::optional<std::string> password;
};

// Error: the parser's description of the failure.
std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text);

}  // namespace avno::retrieval
