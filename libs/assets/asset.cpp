/*
 * Turns raw keys, names and digests into an Asset, or into an InvalidTarget error that names the
 * first thing refused. Both builders check the key first and construct the Asset last, so a failed
 * check leaves nothing half made. The checks share no state; URLs and sizes pass through
 * unexamined.
 */
#include "libs/assets/asset.h"

#include <set>

#include <fmt/format.h>

namespace avno::assets {

namespace {
constexpr std::string_view kStaging = ".staging";

// Takes unsigned char so that the bytes of a UTF-8 sequence, 0x80 and up, compare above 0x20 and
// pass; as negative signed values they would be refused as control characters.
bool refused_character(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::expected<void, DownloadError> check_path_component(std::string_view c) {
  // The empty test must stay ahead of back(), which is undefined on an empty view.
  bool bad = c.empty() || c == "." || c == ".." || c.back() == ' ' || c.back() == '.';
  for (unsigned char ch : c) bad = bad || refused_character(ch);
  if (bad) return std::unexpected(DownloadError::invalid_target(fmt::format("'{}' is not a safe path component", c)));
  return {};
}

std::expected<void, DownloadError> validate_asset_key(const AssetKey& key) {
  if (key.empty()) return std::unexpected(DownloadError::invalid_target("asset key has no components"));
  for (const auto& component : key) {
    if (auto ok = check_path_component(component); !ok) return ok;
  }
  // Compares the first component alone: {".staging", "x"} is refused, {"models", ".staging"}
  // passes. front() is valid because an empty key has already returned.
  if (key.front() == kStaging) {
    return std::unexpected(DownloadError::invalid_target(fmt::format("'{}' is reserved", kStaging)));
  }
  return {};
}

std::expected<void, DownloadError> check_sha256_text(std::string_view text) {
  bool ok = text.size() == 64;
  for (unsigned char c : text) {
    ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }
  if (!ok) return std::unexpected(DownloadError::invalid_target(fmt::format("'{}' is not a SHA-256 digest", text)));
  return {};
}

std::expected<Asset, DownloadError> validate_asset(AssetKey key, AssetFiles files) {
  if (auto ok = validate_asset_key(key); !ok) return std::unexpected(ok.error());
  if (files.empty()) return std::unexpected(DownloadError::invalid_target("asset has no files"));
  std::set<std::string> names;
  for (const auto& file : files) {
    if (auto ok = check_path_component(file.name); !ok) return std::unexpected(ok.error());
    if (auto ok = check_sha256_text(file.sha256); !ok) return std::unexpected(ok.error());
    if (!names.insert(file.name).second) {
      return std::unexpected(DownloadError::invalid_target(fmt::format("asset has a duplicate file name {}", file.name)));
    }
  }
  // Moved last, since the checks above still read both arguments.
  return Asset{std::move(key), std::move(files)};
}

std::expected<Asset, DownloadError> validate_archive_asset(AssetKey key, std::string url,
                                                           std::string sha256, std::uint64_t size) {
  if (auto ok = validate_asset_key(key); !ok) return std::unexpected(ok.error());
  if (auto ok = check_sha256_text(sha256); !ok) return std::unexpected(ok.error());
  return Asset{std::move(key), AssetArchive{std::move(url), std::move(sha256), size}};
}

std::string key_text(const AssetKey& key) { return fmt::format("{}", fmt::join(key, "/")); }

}  // namespace avno::assets
