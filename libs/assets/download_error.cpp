/*
 * Builds download errors and turns them into display text, a command code and a retry answer. The
 * factories set the kind together with the fields it uses, and the readers switch on the kind and
 * trust those fields. Target and Fallback wrap inner errors, which the readers follow by
 * recursion; they dereference source unchecked, so these two kinds must be built with their
 * factories. Only the display text also looks at the failed ranged attempt.
 */
#include "libs/assets/download_error.h"

#include <cerrno>

#include <fmt/format.h>

namespace avno::assets {

using K = DownloadErrorKind;

namespace {
DownloadError make(K kind, std::string message = {}) {
  DownloadError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}
}  // namespace

DownloadError DownloadError::cancelled() { return make(K::Cancelled); }
DownloadError DownloadError::target(std::string label, DownloadError source) {
  DownloadError e = make(K::Target, std::move(label));
  e.source = std::make_shared<const DownloadError>(std::move(source));
  return e;
}
// The single attempt becomes source because the code, the retry rule and without_fallback all
// follow source; the ranged error is kept for the text alone.
DownloadError DownloadError::fallback(DownloadError single, DownloadError ranged) {
  DownloadError e = make(K::Fallback);
  e.source = std::make_shared<const DownloadError>(std::move(single));
  e.ranged = std::make_shared<const DownloadError>(std::move(ranged));
  return e;
}
DownloadError DownloadError::validation(std::string m) { return make(K::Validation, std::move(m)); }
DownloadError DownloadError::http(std::uint16_t status) {
  DownloadError e = make(K::Http);
  e.status = status;
  return e;
}
DownloadError DownloadError::network(std::string m) { return make(K::Network, std::move(m)); }
DownloadError DownloadError::size_mismatch(std::uint64_t expected, std::uint64_t actual) {
  DownloadError e = make(K::SizeMismatch);
  e.expected = expected;
  e.actual = actual;
  return e;
}
DownloadError DownloadError::protocol(std::string m) { return make(K::Protocol, std::move(m)); }
DownloadError DownloadError::invalid_target(std::string m) {
  return make(K::InvalidTarget, std::move(m));
}
DownloadError DownloadError::storage_full() { return make(K::StorageFull); }
DownloadError DownloadError::storage_short(std::uint64_t needed, std::uint64_t available) {
  DownloadError e = make(K::StorageFull);
  // Tells measured figures from the zero defaults, so that the text for storage_full() doesn't
  // claim 0 bytes needed and 0 free.
  e.measured = true;
  e.needed = needed;
  e.available = available;
  return e;
}
DownloadError DownloadError::io_error(std::error_code code, std::string message) {
  // The display of an Io error is its message alone, so an empty one is replaced by the code's own
  // text.
  DownloadError e = make(K::Io, message.empty() ? code.message() : std::move(message));
  e.io = code;
  return e;
}
DownloadError DownloadError::json(std::string m) { return make(K::Json, std::move(m)); }

std::string DownloadError::text() const { return display_download_error(*this); }

std::string display_download_error(const DownloadError& e) {
  switch (e.kind) {
    case K::Cancelled: return "Download cancelled";
    case K::Target: return fmt::format("Failed to download {}: {}", e.message, display_download_error(*e.source));
    case K::Fallback:
      return fmt::format("{}; range download fallback was used after: {}",
                         display_download_error(*e.source), display_download_error(*e.ranged));
    case K::Validation: return e.message;
    case K::Http: return fmt::format("HTTP {}", e.status);
    case K::Network: return fmt::format("network: {}", e.message);
    case K::SizeMismatch: return fmt::format("size mismatch: expected {} bytes, got {}", e.expected, e.actual);
    case K::Protocol: return fmt::format("range protocol violation: {}", e.message);
    case K::InvalidTarget: return fmt::format("invalid download target: {}", e.message);
    case K::StorageFull:
      // Both figures in bytes: the page writes them in its own size format.
      if (e.measured) return fmt::format("not enough storage space: {} bytes needed, {} bytes free", e.needed, e.available);
      return "not enough storage space";
    case K::Io: return e.message;
    case K::Json: return e.message;
  }
  // Each enumerator returns above, so this is reached only by a kind outside the enum. Without a
  // default label, compilers can warn when a new kind is not handled.
  return e.message;
}

// Peels off each Fallback down to its single error. A Target is rebuilt around the cleaned source,
// as the shared inner error is const: Target "a" over Fallback(HTTP 404, protocol) becomes Target
// "a" over HTTP 404.
DownloadError without_fallback(const DownloadError& e) {
  if (e.kind == K::Fallback) return without_fallback(*e.source);
  if (e.kind == K::Target) return DownloadError::target(e.message, without_fallback(*e.source));
  return e;
}

std::string asset_error_code(const DownloadError& e) {
  switch (e.kind) {
    case K::Cancelled: return "cancelled";
    case K::Target:
    // Wrappers have no code of their own; a Target over HTTP 404 answers "http".
    case K::Fallback: return asset_error_code(*e.source);
    case K::Validation: return "validation";
    case K::Http: return "http";
    case K::Network: return "network";
    case K::SizeMismatch: return "size_mismatch";
    case K::Protocol: return "protocol";
    case K::InvalidTarget: return "invalid_target";
    case K::StorageFull: return "storage_full";
    case K::Io: return "io";
    case K::Json: return "json";
  }
  return "io";
}

DownloadError map_io_error(std::error_code code) {
  // Error numbers have meaning only within their category, so the same number from another
  // category must not be taken for a full disk.
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    if (code.value() == ENOSPC || code.value() == EDQUOT) return DownloadError::storage_full();
  }
  return DownloadError::io_error(code);
}

// The generic category is one of the two that map_io_error compares with errno constants.
DownloadError map_errno(int err) { return map_io_error(std::error_code(err, std::generic_category())); }

bool is_retryable(const DownloadError& e) {
  switch (e.kind) {
    case K::Cancelled:
    case K::Validation:
    case K::StorageFull: return false;
    case K::Target:
    case K::Fallback: return is_retryable(*e.source);
    // Other statuses, such as 402, 416 or 500, may be tried again.
    case K::Http: return e.status != 401 && e.status != 403 && e.status != 404;
    // Network, SizeMismatch, Protocol, InvalidTarget, Io and Json land here, and so would a newly
    // added kind unless it gets its own case.
    default: return true;
  }
}

}  // namespace avno::assets
