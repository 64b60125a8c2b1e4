#include "assistant/config/download_settings.h"

#include <cstdlib>
#include <string>

namespace avno::config::settings {

bool acceptable_model_host(std::string_view url) {
  if (url.empty() || url.back() == '/') return false;
  for (const char c : url) {
    if (c <= ' ' || c > '~') return false;
  }
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view host = url.substr(7);
  host = host.substr(0, host.find('/'));
  if (host.starts_with("[::1]")) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  // An IPv4 loopback literal only: a name such as "127.0.0.1.example" could point anywhere.
  return host == "localhost" ||
         (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos);
}

std::string_view model_host_base_url() {
  static const std::string chosen = [] {
    const char* value = std::getenv(kModelHostEnvironment);
    if (value != nullptr && acceptable_model_host(value)) return std::string(value);
    return std::string(kModelHostBaseUrl);
  }();
  return chosen;
}

}  // namespace avno::config::settings
