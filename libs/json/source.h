#pragma once
// The pull interface the schema engine reads records through, with its two back ends: JSON
// text (`TextSource`, reader.h: members in text order, duplicates seen, positions) and a parsed
// value (`ValueSource`, here: keys sorted and unique, no positions). Both count nesting and
// refuse the 128th level with "recursion limit exceeded".
//
// Protocol: `head()` starts the next value. A scalar is then complete; for an array call
// `next_element()` until it answers false (each true is followed by exactly one value: `head()`
// and its rest), for an object `next_key()` likewise. A source is single-threaded and the views
// it hands out (`Head::text`, keys) stay valid only until the next call on it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/error.h"
#include "libs/json/value.h"

namespace avno::json {

inline constexpr std::size_t kMaxDepth = 128;  // the 128th nested container fails

enum class Token : std::uint8_t { null, boolean, negative, unsigned_int, floating, string, array, object };

// The start of one value. Integers: `negative` holds an int64 below zero, `unsigned_int` a uint64;
// integers beyond 64 bits arrive as `floating`. For numbers read from text, `text` holds the
// number's source text (empty otherwise); for strings it holds the decoded contents.
struct Head {
  Token token = Token::null;
  bool boolean = false;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  double f64 = 0;
  std::string_view text;
};

class Source {
 public:
  virtual ~Source() = default;
  virtual Result<Head> head() = 0;
  // Inside an array: true when an element follows, false when the array ended.
  virtual Result<bool> next_element() = 0;
  // Inside an object: true with `key` set when a member follows, false when the object ended.
  virtual Result<bool> next_key(std::string_view& key) = 0;
  // After `count` elements of a fixed-size array form: the array must end here. Text wants "]"
  // ("trailing comma" / "trailing characters"); a value refuses extra elements with
  // "invalid length <len>, expected fewer elements in array"; buffered union content with
  // "invalid length <n>, expected <count> elements in sequence".
  virtual Result<void> end_fixed_array(std::size_t count) = 0;
};

// Walks a parsed value, or buffered union content (members in source order, duplicates kept;
// elements counted as a sequence). The value must outlive the source.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const Value& root);
  static ValueSource buffered_object(std::span<const Member> members);
  static ValueSource buffered_array(std::span<const Value> elements);

  Result<Head> head() override;
  Result<bool> next_element() override;
  Result<bool> next_key(std::string_view& key) override;
  Result<void> end_fixed_array(std::size_t count) override;

 private:
  struct Frame {
    const Value* elements = nullptr;  // array frame when set
    const Member* members = nullptr;  // object frame otherwise
    std::size_t size = 0;
    std::size_t next = 0;
  };
  ValueSource() = default;

  const Value* pending_ = nullptr;
  bool buffered_ = false;
  bool pending_frame_ = false;  // buffered root: the first head() opens `root_frame_`
  Frame root_frame_;
  bool root_is_array_ = false;
  std::vector<Frame> frames_;
};

// Reads the rest of the value that `head` started and drops it (still checked for syntax).
Result<void> skip_value(Source& source, const Head& head);
// Reads the rest of the value that `head` started into a generic value. With
// `refuse_duplicates` a key repeated within one object fails with "duplicate field `k`" (for
// values buffered on their way into records) instead of keeping its last value.
Result<Value> read_value(Source& source, const Head& head, bool refuse_duplicates = false);
// The Head of a scalar value (no rest to read); for containers only `token` is meaningful.
Head head_of(const Value& value);

// Error texts shared by the readers.
// What was found: "null", "boolean `true`", "integer `5`", "floating point `2.0`",
// "string \"a\\\"b\"", "sequence", "map".
std::string describe(const Head& head);
std::unexpected<Error> invalid_type(const Head& found, std::string_view expected);
std::unexpected<Error> invalid_value(const Head& found, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
// Shortest round-trip text of a float in plain decimal, ".0" kept on whole values ("1.0").
std::string float_display(double value);

}  // namespace avno::json
