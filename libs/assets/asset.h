// Downloadable assets: what is fetched, under which key, and the checks an asset passes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/assets/download_error.h"

namespace avno::assets {

// One file of a `Files` asset.
struct AssetFile {
  std::string name;    // file name inside the asset folder; a safe path component
  std::string url;     // not checked here
  std::string sha256;  // 64 hexadecimal digits, either case
  std::uint64_t size = 0;
};

// One gzip-compressed tar archive whose content becomes the asset folder.
struct AssetArchive {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

using AssetFiles = std::vector<AssetFile>;
using AssetContents = std::variant<AssetFiles, AssetArchive>;
using AssetKey = std::vector<std::string>;

// A downloadable unit; only the validators below make one, so its key and digests are sound.
struct Asset {
  AssetKey key;
  AssetContents contents;

  const AssetFiles* files() const { return std::get_if<AssetFiles>(&contents); }
  const AssetArchive* archive() const { return std::get_if<AssetArchive>(&contents); }
};

// One file to fetch into the staging tree.
struct DownloadTarget {
  std::string label;  // the file name, or an archive's last key component
  std::string url;
  std::string sha256;
  std::filesystem::path path;  // the file in the staging folder
  std::uint64_t size = 0;
};

// Empty, ".", "..", a trailing space or dot, a control character or one of "*/:<>?\| refused
// with InvalidTarget "'<c>' is not a safe path component".
std::expected<void, DownloadError> check_path_component(std::string_view component);

// At least one component, each safe, and the first never ".staging".
std::expected<void, DownloadError> validate_asset_key(const AssetKey& key);

// Exactly 64 hexadecimal digits (either case).
std::expected<void, DownloadError> check_sha256_text(std::string_view text);

// A `Files` asset: a valid key, at least one file, safe unique names and digest texts.
std::expected<Asset, DownloadError> validate_asset(AssetKey key, AssetFiles files);

// An `Archive` asset: a valid key and digest text.
std::expected<Asset, DownloadError> validate_archive_asset(AssetKey key, std::string url,
                                                           std::string sha256, std::uint64_t size);

// The key's components joined by "/", as messages show it.
std::string key_text(const AssetKey& key);

}  // namespace avno::assets
