#pragma once
// The one error type of the JSON layer: what went wrong while reading JSON text or a record.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace avno::json {

enum class ErrorCode : std::uint8_t {
  syntax,     // malformed JSON text ("expected value", "trailing comma", ...)
  eof,        // the text ended early ("EOF while parsing a list", ...)
  depth,      // "recursion limit exceeded"
  too_large,  // the parsed value would hold more memory than its budget allows
  data,       // well-formed JSON that does not fit the record ("missing field `x`", ...)
};

// `message` is the user-facing text without position; `line`/`column` (from 1) are set only
// for errors found while reading JSON text, and `text()` then appends " at line L column C".
struct Error {
  ErrorCode code = ErrorCode::data;
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  std::string text() const;
  static Error data(std::string message) { return Error{ErrorCode::data, std::move(message)}; }
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a data error from a Result-returning function.
inline std::unexpected<Error> data_error(std::string message) {
  return std::unexpected(Error::data(std::move(message)));
}

}  // namespace avno::json
