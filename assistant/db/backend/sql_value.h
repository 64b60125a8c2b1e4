// The value model of the chat database: parameters go in and columns come out as `SqlValue`.
// There is no floating-point variant: the store never binds a REAL and refuses to read one.
// Values only; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assistant/db/backend/chat_db_error.h"
#include "libs/json/uuid.h"

namespace avno::db {

struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};
using SqlBlob = std::vector<std::uint8_t>;

// Null, Integer (signed 64-bit), Text (UTF-8) or Blob, in that order.
using SqlValue = std::variant<SqlNull, std::int64_t, std::string, SqlBlob>;
using SqlRow = std::vector<SqlValue>;

// The debug form used in row errors: Null, Integer(42), Text("a\"b"), Blob([1, 2, 3]).
std::string sql_value_debug(const SqlValue& value);

// Row accessors on a zero-based column. Failures are `Row` errors: "missing column {i}" when the
// row is shorter, else "expected {integer|text|optional text|blob} at column {i}, got {debug}".
std::expected<std::int64_t, ChatDbError> row_integer(const SqlRow& row, std::size_t column);
std::expected<std::string, ChatDbError> row_text(const SqlRow& row, std::size_t column);
std::expected<std::optional<std::string>, ChatDbError> row_optional_text(const SqlRow& row,
                                                                         std::size_t column);
std::expected<SqlBlob, ChatDbError> row_blob(const SqlRow& row, std::size_t column);

// Text with the lower-case hyphenated form (8-4-4-4-12) of a present UUID, else Null.
SqlValue optional_uuid_text(const std::optional<json::Uuid>& uuid);

// Who wrote a message: the user ("self") or the assistant ("other").
enum class MessageSender { Self, Other };

// "self" or "other"; anything else fails with `InvalidSender` carrying the text.
std::expected<MessageSender, ChatDbError> parse_sender(std::string_view stored);

}  // namespace avno::db
