// Unpacking a staged gzip-compressed tar archive into its asset folder. Only plain files and
// folders whose paths stay inside the destination are written; links, devices and the like are
// refused, and so are absolute paths, drive prefixes and "..". Stored permissions, owners and
// times are not applied.
#pragma once

#include <expected>
#include <filesystem>

#include "libs/assets/asset.h"
#include "libs/assets/asset_store.h"
#include "libs/assets/cancel_token.h"
#include "libs/assets/download_error.h"

namespace avno::assets {

inline constexpr const char* kArchiveFileName = ".archive.tar.gz";
inline constexpr const char* kExtractedFolderName = ".extracted";

// Extracts `archive` into `destination` (cleared first) and returns the extraction root: the
// archive's single top-level folder when that is all it holds, else `destination`. Validation
// "tar archive contains a link or special file" / "... an unsafe path" / "tar archive is empty",
// Cancelled (the flag is read before every entry and every 1 MiB chunk), StorageFull or Io.
// Blocking; leaves whatever it wrote on failure (the caller removes it).
std::expected<std::filesystem::path, DownloadError> extract_tar_gz(const std::filesystem::path& archive,
                                                                   const std::filesystem::path& destination,
                                                                   const CancelToken& cancel);

// Extracts the asset's staged ".archive.tar.gz" into ".extracted", moves the root onto the
// asset folder and removes the staging folder. On an extraction error or cancellation the
// extraction folder is removed and the archive kept for the next attempt. Blocking; the caller
// holds the asset's key lock.
std::expected<void, DownloadError> unpack_asset_archive(const AssetStore& store, const Asset& asset,
                                                        const CancelToken& cancel);

// Whether an entry path stays inside its folder: every component ("/" and "\" both separate)
// is a normal name or "."; no root, drive or share prefix, no "..".
bool is_safe_archive_path(std::string_view path);

}  // namespace avno::assets
