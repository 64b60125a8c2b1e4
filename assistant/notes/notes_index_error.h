#pragma once
// The one error value of the notes index code: seven kinds, each named by its command code.
// `text()` is for logs; the desktop layer turns an error into the user's fixed message and drops
// the detail of the OS or JSON failure (only `collection_too_large` keeps its detail).

#include <expected>
#include <string>
#include <system_error>

#include "libs/json/error.h"

namespace avno::assistant::notes {

enum class NotesIndexErrorKind {
  invalid_input,
  invalid_index,
  incompatible_index,
  not_ready,
  collection_too_large,
  io,
  json,
};

struct NotesIndexError {
  NotesIndexErrorKind kind = NotesIndexErrorKind::io;
  std::string detail;    // invalid_input, invalid_index, collection_too_large; the cause's text for io and json
  std::error_code os;    // io only

  static NotesIndexError invalid_input(std::string detail) { return {NotesIndexErrorKind::invalid_input, std::move(detail), {}}; }
  static NotesIndexError invalid_index(std::string detail) { return {NotesIndexErrorKind::invalid_index, std::move(detail), {}}; }
  static NotesIndexError incompatible_index() { return {NotesIndexErrorKind::incompatible_index, {}, {}}; }
  static NotesIndexError not_ready() { return {NotesIndexErrorKind::not_ready, {}, {}}; }
  static NotesIndexError too_large(std::string detail) { return {NotesIndexErrorKind::collection_too_large, std::move(detail), {}}; }
  static NotesIndexError io(std::error_code ec) { return {NotesIndexErrorKind::io, ec.message(), ec}; }
  static NotesIndexError from_errno(int err) { return io(std::error_code(err, std::generic_category())); }
  static NotesIndexError json(const avno::json::Error& e) { return {NotesIndexErrorKind::json, e.text(), {}}; }

  // The kind's code, e.g. "invalid_index".
  std::string_view code() const;
  // "invalid Notes index: <detail>", "Notes index I/O failed: <os text>", ...
  std::string text() const;
  // An io error whose OS kind is "not found".
  bool is_not_found() const { return kind == NotesIndexErrorKind::io && os == std::errc::no_such_file_or_directory; }

  friend bool operator==(const NotesIndexError& a, const NotesIndexError& b) {
    return a.kind == b.kind && a.detail == b.detail;
  }
};

template <class T>
using NotesResult = std::expected<T, NotesIndexError>;

inline std::unexpected<NotesIndexError> fail(NotesIndexError e) { return std::unexpected(std::move(e)); }

// The three overflow errors of the index arithmetic (kind invalid_index).
NotesIndexError shard_vector_overflow_error();
NotesIndexError collection_source_overflow_error();
NotesIndexError collection_chunk_count_overflow_error();

}  // namespace avno::assistant::notes
