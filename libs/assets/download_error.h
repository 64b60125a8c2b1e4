// The one error type of downloads and the asset store, its texts, command codes and retry rule.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace avno::assets {

// Twelve variants, in this order; `kind` selects which fields are in use.
enum class DownloadErrorKind : std::uint8_t {
  Cancelled,
  Target,        // label + source
  Fallback,      // single (source) + ranged
  Validation,    // message
  Http,          // status
  Network,       // message
  SizeMismatch,  // expected, actual
  Protocol,      // message
  InvalidTarget, // message
  StorageFull,   // measured, needed, available when found before a download began
  Io,            // io (the system's error) and message (its text)
  Json,          // message
};

// A value type: nested errors are shared immutable boxes, so copies are cheap.
struct DownloadError {
  DownloadErrorKind kind = DownloadErrorKind::Io;
  std::string message;  // Validation, Network, Protocol, InvalidTarget, Io, Json; label of Target
  std::uint16_t status = 0;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  std::error_code io;  // Io only
  bool measured = false;        // StorageFull: the free space was measured before anything was written
  std::uint64_t needed = 0;     // bytes the download still needed then
  std::uint64_t available = 0;  // bytes free then
  std::shared_ptr<const DownloadError> source;  // Target's source, Fallback's single
  std::shared_ptr<const DownloadError> ranged;  // Fallback's ranged

  static DownloadError cancelled();
  static DownloadError target(std::string label, DownloadError source);
  static DownloadError fallback(DownloadError single, DownloadError ranged);
  static DownloadError validation(std::string message);
  static DownloadError http(std::uint16_t status);
  static DownloadError network(std::string message);
  static DownloadError size_mismatch(std::uint64_t expected, std::uint64_t actual);
  static DownloadError protocol(std::string message);
  static DownloadError invalid_target(std::string message);
  static DownloadError storage_full();
  static DownloadError storage_short(std::uint64_t needed, std::uint64_t available);
  static DownloadError io_error(std::error_code code, std::string message = {});
  static DownloadError json(std::string message);

  // The text users see (`display_download_error`).
  std::string text() const;
};

// The display text of the error; nested errors are written through the same function.
std::string display_download_error(const DownloadError& error);

// The error as a person is told it: a whole-file fallback's own failure, without the failed
// ranged attempt before it (a working of the download that only the log needs).
DownloadError without_fallback(const DownloadError& error);

// The command code ("cancelled", "http", ...); Target and Fallback answer their inner code.
std::string asset_error_code(const DownloadError& error);

// Storage full (ENOSPC, EDQUOT) becomes StorageFull; every other error becomes Io with its text.
DownloadError map_io_error(std::error_code code);
DownloadError map_errno(int err);

// Whether a failed transfer may be tried again (401, 403, 404, Cancelled, Validation and
// StorageFull are final).
bool is_retryable(const DownloadError& error);

}  // namespace avno::assets
