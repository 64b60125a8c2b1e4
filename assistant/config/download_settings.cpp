#include "assistant/config/download_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string>

namespace avno::config::settings {

bool acceptable_model_host(std::string_view url) {
  // Callers add their own "/" after the host, so a trailing one would produce a double slash.
  if (url.empty() || url.back() == '/') return false;
  for (const char c : url) {
    // Keeps printable ASCII without the space. Bytes above 127 fail whether char is signed
    // (negative, so below ' ') or unsigned (above '~').
    if (c <= ' ' || c > '~') return false;
  }
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view host = url.substr(7);
  host = host.substr(0, host.find('/'));
  // This must come before the cut at the first ':', since the IPv6 literal contains colons itself.
  // For "[::1]:9" the character at index 5 is ':', and the size test ahead of it keeps that index
  // in range.
  if (host.starts_with("[::1]")) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  // An IPv4 loopback literal only: a name such as "127.0.0.1.example" could point anywhere.
  return host == "localhost" ||
         (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos);
}

std::string_view model_host_base_url() {
  // Initialised once, even with concurrent first calls. The string lives as long as the program's
  // statics, so the returned view does not dangle after the call.
  static const std::string chosen = [] {
    const char* value = std::getenv(kModelHostEnvironment);
    if (value != nullptr && acceptable_model_host(value)) return std::string(value);
    return std::string(kModelHostBaseUrl);
  }();
  return chosen;
}

namespace {

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// std::less<> lets find() take a string_view directly, without building a std::string for each
// lookup.
template <class Pins>
using PinsById = std::map<std::string, Pins, std::less<>>;

// A test setting's pins by id, read once: taken only beside a plain-HTTP (loopback) model host,
// and all or nothing.
template <class Pins, class Parse>
PinsById<Pins> read_pin_overrides(const char* environment, Parse parse) {
  PinsById<Pins> by_id;
  const char* value = std::getenv(environment);
  if (value == nullptr || !model_host_base_url().starts_with("http://")) return by_id;
  if (auto parsed = parse(value)) {
    // Assignment through operator[] means that when an id appears twice, the later item wins.
    for (auto& [id, pins] : *parsed) by_id[id] = std::move(pins);
  }
  return by_id;
}

template <class Pins>
std::optional<Pins> find_pins(const PinsById<Pins>& pins, std::string_view id) {
  auto it = pins.find(id);
  if (it == pins.end()) return std::nullopt;
  // Returns a copy of the stored pins, so a caller may move strings out of the result without
  // disturbing the table.
  return it->second;
}

// "<size>:<sha256>" with a decimal size and 64 lowercase hexadecimal digits.
std::optional<FilePin> parse_file_pin(std::string_view file) {
  const std::size_t colon = file.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  FilePin pin;
  // from_chars accepts no sign or leading space for an unsigned value and reports overflow through
  // ec. Requiring ptr to reach the colon refuses "12x:", where parsing would stop after 12.
  const auto [ptr, ec] = std::from_chars(file.data(), file.data() + colon, pin.size);
  if (ec != std::errc() || ptr != file.data() + colon) return std::nullopt;
  if (!is_lower_hex_digest(file.substr(colon + 1))) return std::nullopt;
  pin.sha256 = std::string(file.substr(colon + 1));
  return pin;
}

// "<id>=<files>;<id>=<files>...", each item's files read by `parse_files`; all or nothing.
template <class Pins, class ParseFiles>
std::optional<std::vector<std::pair<std::string, Pins>>> parse_pin_items(std::string_view value, ParseFiles parse_files) {
  std::vector<std::pair<std::string, Pins>> pins;
  while (!value.empty()) {
    // When no ';' is left, find returns npos and min turns it into the full length, so the last
    // item needs no separator.
    const std::size_t end = std::min(value.find(';'), value.size());
    const std::string_view item = value.substr(0, end);
    // Clamped because removing more than the view holds is undefined. One ';' at the very end is
    // accepted, while an empty item between two separators fails the '=' test below.
    value.remove_prefix(std::min(end + 1, value.size()));
    const std::size_t eq = item.find('=');
    if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
    std::optional<Pins> files = parse_files(item.substr(eq + 1));
    if (!files) return std::nullopt;
    pins.emplace_back(std::string(item.substr(0, eq)), std::move(*files));
  }
  // An empty value reaches this point with no items: a successful parse that overrides nothing,
  // unlike nullopt.
  return pins;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, PackFilePins>>> parse_knowledge_pack_pins(std::string_view value) {
  return parse_pin_items<PackFilePins>(value, [](std::string_view files) -> std::optional<PackFilePins> {
    PackFilePins pack;
    // Runs once per expected file. If the list is too short, the remaining text is empty and
    // parse_file_pin refuses it.
    for (std::size_t i = 0; i < pack.sizes.size(); ++i) {
      const std::size_t comma = std::min(files.find(','), files.size());
      auto pin = parse_file_pin(files.substr(0, comma));
      files.remove_prefix(std::min(comma + 1, files.size()));
      if (!pin) return std::nullopt;
      pack.sizes[i] = pin->size;
      pack.sha256[i] = std::move(pin->sha256);
    }
    // Text left after the fourth pin, such as a fifth file, refuses the whole value.
    if (!files.empty()) return std::nullopt;
    return pack;
  });
}

std::optional<std::vector<std::pair<std::string, PresetFilePins>>> parse_model_preset_pins(std::string_view value) {
  return parse_pin_items<PresetFilePins>(value, [](std::string_view files) -> std::optional<PresetFilePins> {
    const std::size_t comma = files.find(',');
    auto model = parse_file_pin(files.substr(0, comma));
    if (!model) return std::nullopt;
    PresetFilePins preset{std::move(*model), std::nullopt};
    if (comma != std::string_view::npos) {
      // Everything after the first comma is read as one pin. A third file would make the digest
      // part longer than 64 characters, so it is refused without a separate count.
      preset.mmproj = parse_file_pin(files.substr(comma + 1));
      if (!preset.mmproj) return std::nullopt;
    }
    return preset;
  });
}

std::optional<PackFilePins> knowledge_pack_pin_override(std::string_view stable_id) {
  static const auto pins = read_pin_overrides<PackFilePins>(kKnowledgePackPinsEnvironment, parse_knowledge_pack_pins);
  return find_pins(pins, stable_id);
}

std::optional<PresetFilePins> model_preset_pin_override(std::string_view preset_id) {
  static const auto pins = read_pin_overrides<PresetFilePins>(kModelPresetPinsEnvironment, parse_model_preset_pins);
  return find_pins(pins, preset_id);
}

}  // namespace avno::config::settings
