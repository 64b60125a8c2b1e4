// SHA-256 of downloaded files (OpenSSL), and the check against an asset's digest.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "libs/assets/download_error.h"

namespace avno::assets {

// The file's SHA-256 as 64 lower-case hex digits, read 1 MiB at a time. Blocking.
// Errors: StorageFull or Io.
std::expected<std::string, DownloadError> hash_file_sha256(const std::filesystem::path& path);

// Succeeds when the digest equals `expected` (trimmed, case ignored); else Validation
// "<label> checksum mismatch: expected <expected as given>, got <digest>". Blocking.
std::expected<void, DownloadError> verify_file_sha256(const std::filesystem::path& path, std::string_view expected,
                                                      std::string_view label);

// `verify_file_sha256` as one job on a worker thread, awaited by the caller; a job that fails
// to run to its end answers Io.
std::expected<void, DownloadError> verify_sha256_blocking(const std::filesystem::path& path, std::string expected,
                                                          std::string label);

}  // namespace avno::assets
