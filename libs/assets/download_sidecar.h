// The resume state of a download: the temporary file T + ".tmp" and at most one JSON sidecar
// beside it (T + ".tmp.ranges.json" for parallel parts, T + ".tmp.partial.json" for one stream).
// Sidecars are overwritten in place; one that cannot be read counts as absent, so the worst a
// damaged sidecar does is restart the download. All functions block on file I/O and take no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/assets/asset.h"
#include "libs/assets/content_range.h"
#include "libs/assets/download_error.h"

namespace avno::assets {

struct RangeDownloadPartMetadata {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  bool complete = false;
  // Bytes of an incomplete part on disk from its start, where the next request for it begins;
  // below the part's length (a sidecar of earlier versions has none: the part starts again).
  std::uint64_t written = 0;
  bool operator==(const RangeDownloadPartMetadata&) const = default;
};

struct RangeDownloadMetadata {
  std::string url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::vector<RangeDownloadPartMetadata> ranges;
  bool operator==(const RangeDownloadMetadata&) const = default;
};

struct PartialDownloadMetadata {
  std::string url;
  std::string sha256;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  bool operator==(const PartialDownloadMetadata&) const = default;
};

// What one HEAD request told about a file.
struct RemoteFileInfo {
  std::optional<std::uint64_t> declared_size;
  std::optional<ResponseValidators> validators;
  bool accepts_ranges = false;
};

std::filesystem::path download_temp_path(const std::filesystem::path& target);
std::filesystem::path range_metadata_path(const std::filesystem::path& target);
std::filesystem::path partial_metadata_path(const std::filesystem::path& target);

// The sidecar texts: two-space pretty JSON, every key written, no final line feed.
std::string encode_range_metadata(const RangeDownloadMetadata& metadata);
std::string encode_partial_metadata(const PartialDownloadMetadata& metadata);
// Nothing for text that is not a sidecar of that shape (the sidecar then counts as absent).
std::optional<RangeDownloadMetadata> decode_range_metadata(std::string_view text);
std::optional<PartialDownloadMetadata> decode_partial_metadata(std::string_view text);

// Whole-file overwrite. Errors: StorageFull, Io.
std::expected<void, DownloadError> write_range_metadata(const std::filesystem::path& sidecar,
                                                        const RangeDownloadMetadata& metadata);
std::expected<void, DownloadError> write_partial_metadata(const DownloadTarget& target,
                                                          const ResponseValidators& validators);

// The range sidecar of T, or nothing (missing, unreadable, invalid).
std::optional<RangeDownloadMetadata> read_range_metadata(const std::filesystem::path& target);

// The If-Range value for resuming a stream: the stored ETag, else Last-Modified, when the partial
// sidecar is valid and belongs to this url and digest; a stored value that is not visible ASCII
// counts as absent, so a damaged sidecar can never add to a request's headers.
std::optional<std::string> read_partial_validator(const DownloadTarget& target);

// `min(size, 4)` contiguous parts of nearly equal length, larger ones first; none for size 0.
std::vector<RangeDownloadPartMetadata> plan_ranges(std::uint64_t size);

// Whether a stored range sidecar still describes this download.
bool range_metadata_matches(const RangeDownloadMetadata& stored, const DownloadTarget& target, std::uint64_t size,
                            const std::optional<ResponseValidators>& validators,
                            const std::vector<RangeDownloadPartMetadata>& planned);

// The metadata a ranged download runs under: the stored one when it matches and the temporary
// file has the full size, else fresh (leftovers removed, sidecar written).
std::expected<RangeDownloadMetadata, DownloadError> prepare_range_metadata(
    const DownloadTarget& target, std::uint64_t size, const std::optional<ResponseValidators>& validators);

// Deletes the temporary file and both sidecars; never fails.
void remove_download_files(const std::filesystem::path& target);

// What a part holds on disk by its record: its length when complete, else what was written.
std::uint64_t part_bytes_kept(const RangeDownloadPartMetadata& part);

// Bytes of the file a download would not fetch again (not cut to the size).
std::uint64_t downloaded_bytes_on_disk(const DownloadTarget& target, const RemoteFileInfo& remote, bool finished);

// Bytes of a partial download that its own sidecar vouches for, asking no host: whether the
// host still serves the same file is checked when the download runs (its HEAD and If-Range).
std::uint64_t recorded_bytes_on_disk(const DownloadTarget& target);

// The file's length when its metadata can be read.
std::optional<std::uint64_t> existing_file_length(const std::filesystem::path& path);

}  // namespace avno::assets
