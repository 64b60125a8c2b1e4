#pragma once
// Reading JSON text (RFC 8259, UTF-8). Whitespace is space, tab, line feed and carriage return
// only; after the value only whitespace may follow ("trailing characters"). Malformed text fails
// with one message and its position, e.g. "expected `,` or `]` at line 1 column 4".
// 127 nested arrays/objects are read; the 128th fails with "recursion limit exceeded".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "libs/json/error.h"
#include "libs/json/source.h"
#include "libs/json/value.h"

namespace avno::json {

// Parses a whole text into a generic value: objects keep the last value of a repeated key and
// sort their keys (the form in which command arguments reach a command).
Result<Value> parse(std::string_view text);

// The memory a parsed value may hold, asked for while it is read. A value holds the slots of
// its arrays' elements and objects' members (the room their vectors have reserved) and the heap
// bytes of its strings and keys; `sizeof(Value)` for the whole. Before what has been read would
// pass what `take` has granted, `take` is asked for at least `step` more bytes; a refusal ends
// the parse with ErrorCode::too_large "the value needs more memory than it may use". While a
// vector grows, its old room is held beside the new one for a moment; that is not counted.
struct ValueBudget {
  std::function<bool(std::size_t bytes)> take;
  std::size_t step = std::size_t{1} << 16;
};
Result<Value> parse(std::string_view text, const ValueBudget& budget);

// The pull reader over JSON text; the schema engine reads stored records through it, in text
// order, so that repeated keys are seen. Does not copy the text: it must outlive the source.
// String views it returns point into the text or into its own scratch buffers.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  Result<Head> head() override;
  Result<bool> next_element() override;
  Result<bool> next_key(std::string_view& key) override;
  Result<void> end_fixed_array(std::size_t count) override;

  // After the outermost value: only whitespace may follow.
  Result<void> finish();
  // Line and column (from 1) of the last byte read, for errors found above the reader.
  std::pair<std::size_t, std::size_t> position() const;

 private:
  void skip_ws();
  Error error_at(std::size_t index, ErrorCode code, const char* message) const;
  Error eof(const char* message) const;
  Result<void> consume_colon();
  Result<std::string_view> read_string(std::string& scratch);
  Result<void> read_escape(std::string& scratch);
  Result<std::uint32_t> read_unicode_escape();
  Result<std::uint32_t> read_hex4();
  struct NumberScan {
    bool negative = false;
    bool is_float = false;
    bool overflow = false;         // the integer digits exceed 64 bits
    std::uint64_t magnitude = 0;   // the integer digits, when they fit
    long decimal_exponent = 0;     // roughly where the decimal point stands
  };
  Result<NumberScan> scan_number();
  Result<void> read_number(Head& head);
  Result<void> read_literal(std::string_view word);
  Result<void> open_container(bool array);
  bool advance_utf8();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool colon_pending_ = false;       // a key was read; its ':' comes before the value
  bool first_[kMaxDepth + 1] = {};   // per depth: no element/member read yet
  std::string key_scratch_;
  std::string value_scratch_;
};

}  // namespace avno::json
