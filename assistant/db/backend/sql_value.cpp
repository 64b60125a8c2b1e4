/*
 * Turns stored column values into typed C++ values and reports a mismatch as a Row error. Each row
 * accessor first gets a pointer to the column through column_of, then tests which variant it
 * holds; nothing is converted, so an integer is not accepted as text. The error text shows the
 * value found, in the form sql_value_debug gives it.
 */
#include "assistant/db/backend/sql_value.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace avno::db {
namespace {

std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, since a signed char would make UTF-8 bytes from 0x80 up negative and send
  // them into the control-character branch below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The pointer leads into `row`, so it is valid only while the row lives and is not changed.
std::expected<const SqlValue*, ChatDbError> column_of(const SqlRow& row, std::size_t column) {
  if (column >= row.size()) return std::unexpected(ChatDbError::row(fmt::format("missing column {}", column)));
  return &row[column];
}

ChatDbError wrong_type(const char* expected, std::size_t column, const SqlValue& found) {
  return ChatDbError::row(
      fmt::format("expected {} at column {}, got {}", expected, column, sql_value_debug(found)));
}

}  // namespace

std::string sql_value_debug(const SqlValue& value) {
  if (std::holds_alternative<SqlNull>(value)) return "Null";
  if (const auto* i = std::get_if<std::int64_t>(&value)) return fmt::format("Integer({})", *i);
  if (const auto* t = std::get_if<std::string>(&value)) return fmt::format("Text({})", quoted_text(*t));
  // The blob is the one variant left here. Its bytes are printed in decimal, and an empty blob
  // gives Blob([]).
  return fmt::format("Blob([{}])", fmt::join(std::get<SqlBlob>(value), ", "));
}

std::expected<std::int64_t, ChatDbError> row_integer(const SqlRow& row, std::size_t column) {
  auto v = column_of(row, column);
  if (!v) return std::unexpected(v.error());
  // *v is the pointer from column_of and **v the value itself; get_if takes the pointer and gives
  // null for another variant.
  if (const auto* i = std::get_if<std::int64_t>(*v)) return *i;
  return std::unexpected(wrong_type("integer", column, **v));
}

std::expected<std::string, ChatDbError> row_text(const SqlRow& row, std::size_t column) {
  auto v = column_of(row, column);
  if (!v) return std::unexpected(v.error());
  if (const auto* t = std::get_if<std::string>(*v)) return *t;
  return std::unexpected(wrong_type("text", column, **v));
}

std::expected<std::optional<std::string>, ChatDbError> row_optional_text(const SqlRow& row,
                                                                         std::size_t column) {
  auto v = column_of(row, column);
  if (!v) return std::unexpected(v.error());
  // Null is a success holding an empty optional, so callers must check twice: first for an error,
  // then for a value.
  if (std::holds_alternative<SqlNull>(**v)) return std::optional<std::string>();
  if (const auto* t = std::get_if<std::string>(*v)) return std::optional<std::string>(*t);
  return std::unexpected(wrong_type("optional text", column, **v));
}

std::expected<SqlBlob, ChatDbError> row_blob(const SqlRow& row, std::size_t column) {
  auto v = column_of(row, column);
  if (!v) return std::unexpected(v.error());
  if (const auto* b = std::get_if<SqlBlob>(*v)) return *b;
  return std::unexpected(wrong_type("blob", column, **v));
}

SqlValue optional_uuid_text(const std::optional<json::Uuid>& uuid) {
  if (!uuid) return SqlNull{};
  return uuid->to_string();
}

// The match is exact and case-sensitive: "Self" is refused.
std::expected<MessageSender, ChatDbError> parse_sender(std::string_view stored) {
  if (stored == "self") return MessageSender::Self;
  if (stored == "other") return MessageSender::Other;
  return std::unexpected(ChatDbError::invalid_sender(std::string(stored)));
}

}  // namespace avno::db
