/*
 * Keeps the files beside a target that let an interrupted download continue: the temp file and a
 * sidecar describing either a ranged or a single-stream download. prepare_range_metadata reuses
 * stored state only if it fits the target, size, validators and current plan; otherwise it clears
 * the files and writes a new sidecar. Resume data that can't be read or matched counts as absent,
 * so it leads to a fresh start and not to an error, while failed sidecar writes are reported. The
 * byte counters apply the same matching, so they count only progress that could be resumed.
 */
#include "libs/assets/download_sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "libs/assets/download_progress.h"
#include "libs/assets/http_client.h"

namespace avno::assets {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSidecarBytes = 1 << 20;  // far above any real sidecar

// Appends to the full name and keeps the extension: "model.gguf" becomes "model.gguf.tmp" in the
// same directory.
fs::path with_suffix(const fs::path& target, const char* suffix) {
  fs::path out = target;
  out += suffix;
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[8192];
  // The last, short read sets the fail state but still delivers bytes, so gcount decides: 10000
  // bytes arrive as 8192 and then 1808.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so an oversized file is given up early instead of being loaded
    // whole.
    if (text.size() > kMaxSidecarBytes) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::expected<void, DownloadError> write_whole_file(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(map_errno(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop continues from what was done.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close can change it. A write of 0 bytes sets no errno, so EIO stands
      // in and the loop can't spin.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(map_errno(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return std::unexpected(map_errno(errno));
  return {};
}

// A validator read back from disk goes into a request header only when it is visible ASCII.
std::optional<std::string> safe_validator(const std::optional<std::string>& value) {
  if (value && is_visible_header_text(*value)) return value;
  return std::nullopt;
}

// The server's ETag decides alone when present, then its Last-Modified. If the server gives
// neither, the stored state must have neither as well, or it is refused.
bool sidecar_validators_match(const RangeDownloadMetadata& stored, const std::optional<ResponseValidators>& v) {
  if (v && v->etag) return stored.etag && *stored.etag == *v->etag;
  if (v && v->last_modified) return stored.last_modified && *stored.last_modified == *v->last_modified;
  return !stored.etag && !stored.last_modified;
}

}  // namespace

fs::path download_temp_path(const fs::path& target) { return with_suffix(target, ".tmp"); }
fs::path range_metadata_path(const fs::path& target) { return with_suffix(target, ".tmp.ranges.json"); }
fs::path partial_metadata_path(const fs::path& target) { return with_suffix(target, ".tmp.partial.json"); }

std::expected<void, DownloadError> write_range_metadata(const fs::path& sidecar, const RangeDownloadMetadata& m) {
  return write_whole_file(sidecar, encode_range_metadata(m));
}

std::expected<void, DownloadError> write_partial_metadata(const DownloadTarget& target, const ResponseValidators& v) {
  PartialDownloadMetadata m{target.url, target.sha256, v.etag, v.last_modified};
  return write_whole_file(partial_metadata_path(target.path), encode_partial_metadata(m));
}

std::optional<RangeDownloadMetadata> read_range_metadata(const fs::path& target) {
  auto text = read_small_file(range_metadata_path(target));
  if (!text) return std::nullopt;
  auto m = decode_range_metadata(*text);
  if (m) {
    // Stored validators are compared with the server's and sent as If-Range.
    m->etag = safe_validator(m->etag);
    m->last_modified = safe_validator(m->last_modified);
  }
  return m;
}

std::optional<std::string> read_partial_validator(const DownloadTarget& target) {
  auto text = read_small_file(partial_metadata_path(target.path));
  if (!text) return std::nullopt;
  auto m = decode_partial_metadata(*text);
  // A validator recorded for another URL or checksum would vouch for a different file. The
  // checksum is compared without regard to letter case.
  if (!m || m->url != target.url || !equal_ignoring_ascii_case(m->sha256, target.sha256)) return std::nullopt;
  if (auto etag = safe_validator(m->etag)) return etag;
  return safe_validator(m->last_modified);
}

// Splits the file into at most four adjoining parts with inclusive ends, the first ones taking the
// remainder. Size 10 gives base 2 and remainder 2, so 0-2, 3-5, 6-7 and 8-9. The same size must
// keep giving the same plan, because stored parts are compared with it; a changed split makes
// existing ranged downloads start again.
std::vector<RangeDownloadPartMetadata> plan_ranges(std::uint64_t size) {
  std::vector<RangeDownloadPartMetadata> parts;
  if (size == 0) return parts;
  // Never more parts than bytes: an empty part would make the end, offset + length - 1, wrong.
  std::uint64_t n = std::min<std::uint64_t>(size, 4);
  std::uint64_t base = size / n, rem = size % n, offset = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t length = base + (i < rem ? 1 : 0);
    parts.push_back({offset, offset + length - 1, false});
    offset += length;
  }
  return parts;
}

bool range_metadata_matches(const RangeDownloadMetadata& stored, const DownloadTarget& target, std::uint64_t size,
                            const std::optional<ResponseValidators>& validators,
                            const std::vector<RangeDownloadPartMetadata>& planned) {
  if (stored.url != target.url || !equal_ignoring_ascii_case(stored.sha256, target.sha256)) return false;
  if (stored.size_bytes != size || !sidecar_validators_match(stored, validators)) return false;
  if (stored.ranges.size() != planned.size()) return false;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const auto& part = stored.ranges[i];
    if (part.start != planned[i].start || part.end != planned[i].end) return false;
    // An unfinished part must have bytes left: for 0-99, written may be 0 to 99. A full count
    // without the complete flag is treated as inconsistent.
    if (!part.complete && part.written >= saturating_length(part.start, part.end)) return false;
  }
  return true;
}

std::expected<RangeDownloadMetadata, DownloadError> prepare_range_metadata(
    const DownloadTarget& target, std::uint64_t size, const std::optional<ResponseValidators>& validators) {
  auto planned = plan_ranges(size);
  fs::path temp = download_temp_path(target.path);
  if (existing_file_length(temp)) {
    auto stored = read_range_metadata(target.path);
    // The temp file of a ranged download must already have the full size, since parts are placed
    // at their own offsets; its length says nothing about progress.
    if (stored && existing_file_length(temp) == size &&
        range_metadata_matches(*stored, target, size, validators, planned)) {
      return *stored;
    }
  }
  // Must come before the new sidecar is written, because it deletes the file at that same path.
  remove_download_files(target.path);
  RangeDownloadMetadata fresh{target.url, target.sha256, size, std::nullopt, std::nullopt, planned};
  if (validators) {
    fresh.etag = validators->etag;
    fresh.last_modified = validators->last_modified;
  }
  if (auto written = write_range_metadata(range_metadata_path(target.path), fresh); !written) {
    return std::unexpected(written.error());
  }
  return fresh;
}

// Leaves the target itself alone. The error code is ignored, so files that don't exist are no
// problem and other failures go unreported.
void remove_download_files(const fs::path& target) {
  std::error_code ec;
  fs::remove(download_temp_path(target), ec);
  fs::remove(range_metadata_path(target), ec);
  fs::remove(partial_metadata_path(target), ec);
}

std::uint64_t part_bytes_kept(const RangeDownloadPartMetadata& part) {
  return part.complete ? saturating_length(part.start, part.end) : part.written;
}

std::uint64_t downloaded_bytes_on_disk(const DownloadTarget& target, const RemoteFileInfo& remote, bool finished) {
  if (finished) return existing_file_length(target.path).value_or(0);
  // A target file that is present but not reported as finished yields 0, whatever the temp file
  // holds.
  if (existing_file_length(target.path)) return 0;
  std::error_code ec;
  fs::path temp = download_temp_path(target.path);
  // The mere presence of a range sidecar selects this branch, even if it turns out unreadable.
  // Falling through to the length check below could count a full-size temp file as fully
  // downloaded.
  if (fs::exists(fs::symlink_status(range_metadata_path(target.path), ec))) {
    if (remote.declared_size && *remote.declared_size != target.size) return 0;
    auto planned = plan_ranges(target.size);
    auto stored = read_range_metadata(target.path);
    if (!stored || existing_file_length(temp) != target.size) return 0;
    if (!range_metadata_matches(*stored, target, target.size, remote.validators, planned)) return 0;
    std::uint64_t sum = 0;
    // Parts 0-2 complete and 3-5 with 1 byte written add up to 4.
    for (const auto& part : stored->ranges) sum = saturating_add(sum, part_bytes_kept(part));
    return sum;
  }
  // A single stream fills the temp file from the front, so its length is the progress, but only if
  // a stored validator allows a resume.
  if (!read_partial_validator(target)) return 0;
  auto length = existing_file_length(temp);
  if (!length || *length > target.size) return 0;
  return *length;
}

// Answers without asking the server: the stored validators are passed in as if the server had sent
// them, so that check passes, while URL, checksum, size and plan are still compared.
std::uint64_t recorded_bytes_on_disk(const DownloadTarget& target) {
  RemoteFileInfo recorded;
  if (auto stored = read_range_metadata(target.path)) {
    recorded.validators = ResponseValidators{stored->etag, stored->last_modified};
  }
  return downloaded_bytes_on_disk(target, recorded, false);
}

// An empty file gives 0 and not nothing; any stat failure, not just a missing file, gives nothing.
std::optional<std::uint64_t> existing_file_length(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace avno::assets
