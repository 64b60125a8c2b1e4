/*
 * Hands the text to curl's URL parser and copies the wanted parts into plain strings, so no curl
 * memory leaves these functions.
 */
#include "assistant/retrieval/source_url.h"

#include <memory>

#include <curl/curl.h>

namespace avno::retrieval {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl allocates the text it hands out, so it is copied and then released with curl_free. A part
// that is absent becomes nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  // curl reads C strings: an embedded NUL would silently cut the address short.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("URL contains a NUL byte"));
  const std::string owned(text);
  // The flag admits schemes curl cannot transfer. No flag asks curl to guess a scheme, so text
  // without one is an error.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  ParsedUrl parsed;
  parsed.scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
  parsed.host = url_part(url.get(), CURLUPART_HOST).value_or("");
  parsed.user = url_part(url.get(), CURLUPART_USER).value_or("");
  parsed.password = url_part(url.get(), CURLUPART_PASSWORD);
  return parsed;
}

}  // namespace avno::retrieval
