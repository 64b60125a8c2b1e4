#pragma once
// Writing JSON text. The output is always valid JSON and valid UTF-8:
// - strings escape '"' and '\\' with a backslash, \b \t \n \f \r by letter, other bytes below
//   0x20 as \u00xx (lower-case hex); everything else, '/' and non-ASCII included, is written
//   unchanged, except that invalid UTF-8 is replaced by U+FFFD;
// - integers in plain decimal; floats in the shortest text that reads back to the same value,
//   a whole value keeping ".0" ("2.0", while 1e20 stays "1e+20"), NaN and infinities as null;
// - compact: no blanks; pretty: every member and element on its own line, indented by two
//   spaces per level, ": " after keys, empty containers as "{}" and "[]", no final line feed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/value.h"

namespace avno::json {

enum class Layout : std::uint8_t { compact, pretty };

// Streams tokens into a string; places commas, colons and (pretty) line breaks itself.
// The caller keeps the token order valid (a key before each member value). Not thread-safe.
class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact) : pretty_(layout == Layout::pretty) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void number(double d);
  void number(float f);  // shortest text of the 32-bit value ("0.1", not "0.10000000149011612")
  void string(std::string_view s);
  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  void key(std::string_view k);
  void value(const Value& v);
  // Appends already-written JSON text as one value (the caller vouches for its validity).
  void raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  std::string out_;
  bool pretty_;
  bool after_key_ = false;
  // Per open container: whether it has received an element yet.
  std::vector<bool> has_items_;
};

// The whole value as text.
std::string write(const Value& value, Layout layout = Layout::compact);

// Appends `s` as a JSON string literal (quotes included) with the escaping above.
void append_string(std::string& out, std::string_view s);

}  // namespace avno::json
