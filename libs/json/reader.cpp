/*
 * Turns JSON text into values by pulling one token at a time from a cursor over the text. Both
 * `parse` functions share a recursive descent: head() reads a scalar whole or steps into a
 * container, and next_element() or next_key() then moves through that container until it reports
 * the end. The cursor, the nesting depth and the flag for an unread colon are shared by these
 * calls, so the calls must keep that order. Malformed text comes back as an Error with line and
 * column, and a memory budget, when given, is charged as the value grows.
 */
#include "libs/json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>

#include "libs/json/utf8.h"

namespace avno::json {

namespace {
// Four bytes and no more: std::isspace would also take form feed and vertical tab, which are not
// blanks in JSON.
constexpr bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit, which read_hex4 turns into "invalid escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes, six bits in each byte after the first. For 0x20AC:
// 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, so E2 82 AC. Surrogates must not get here;
// read_unicode_escape has already joined or refused them.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

// May stop at the end of the text, so callers compare pos_ with the size before they look at a
// byte.
void TextSource::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// pos_ stands one past the last byte read, so the plain difference to line_start is already that
// byte's column from 1. It is 0 when nothing of the line has been read yet.
std::pair<std::size_t, std::size_t> TextSource::position() const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, pos_ - line_start};
}

// Counts lines from the start of the text, so the reading path keeps no line counter and the cost
// falls on failures. A line feed at `index` itself still belongs to the line it ends, because the
// loop stops before it.
Error TextSource::error_at(std::size_t index, ErrorCode code, const char* message) const {
  // Column of the offending byte, counted from 1.
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{code, message, line, index - line_start + 1};
}

// For "[1," the index is 3, which error_at gives as column 4; one less names the comma, the last
// byte there is.
Error TextSource::eof(const char* message) const {
  Error e = error_at(text_.size(), ErrorCode::eof, message);
  --e.column;  // the last byte of the text (0 on an empty line)
  return e;
}

// The colon is read when the value is asked for, not with its key. That is why a text ending right
// after a key fails as an unfinished object, while one ending after the colon fails as a missing
// value.
Result<void> TextSource::consume_colon() {
  colon_pending_ = false;
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(error_at(pos_, ErrorCode::syntax, "expected `:`"));
  ++pos_;
  return {};
}

// The limit is checked before anything moves, so the error points at the bracket that goes too
// deep. It also keeps depth_ a valid index into first_ and bounds the recursion of parse_rest.
Result<void> TextSource::open_container(bool array) {
  if (depth_ + 1 >= kMaxDepth) {
    return std::unexpected(error_at(pos_, ErrorCode::depth, "recursion limit exceeded"));
  }
  ++pos_;
  ++depth_;
  // The slot may still hold false from an earlier sibling at the same depth, so it is set anew at
  // each opening.
  first_[depth_] = true;
  (void)array;
  return {};
}

// Reads a scalar to its end, but of a container only the opening bracket. After an array or object
// token the caller must pull elements or keys until the closing bracket is consumed, or depth_ no
// longer matches the text.
Result<Head> TextSource::head() {
  if (colon_pending_) {
    if (auto r = consume_colon(); !r) return std::unexpected(std::move(r.error()));
  }
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a value"));
  Head h;
  const char c = text_[pos_];
  switch (c) {
    case '{':
    case '[': {
      h.token = c == '[' ? Token::array : Token::object;
      if (auto r = open_container(c == '['); !r) return std::unexpected(std::move(r.error()));
      return h;
    }
    case '"': {
      // A string with escapes is a view into value_scratch_, so it lasts until the next string
      // value is read. Keys have a buffer of their own and survive the reading of a plain string
      // value.
      auto s = read_string(value_scratch_);
      if (!s) return std::unexpected(std::move(s.error()));
      h.token = Token::string;
      h.text = *s;
      return h;
    }
    case 't':
    case 'f':
      if (auto r = read_literal(c == 't' ? "true" : "false"); !r) {
        return std::unexpected(std::move(r.error()));
      }
      h.token = Token::boolean;
      h.boolean = c == 't';
      return h;
    case 'n':
      // No field is set here: a Head as constructed stands for null.
      if (auto r = read_literal("null"); !r) return std::unexpected(std::move(r.error()));
      return h;
    default:
      if (c == '-' || is_digit(c)) {
        if (auto r = read_number(h); !r) return std::unexpected(std::move(r.error()));
        return h;
      }
      return std::unexpected(error_at(pos_, ErrorCode::syntax, "expected value"));
  }
}

// Compares byte by byte so that "tru" fails as an early end and "trux" at its fourth byte. What
// follows the word is left to the next call.
Result<void> TextSource::read_literal(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a value"));
    if (text_[pos_] != word[i]) {
      return std::unexpected(error_at(pos_, ErrorCode::syntax, "expected ident"));
    }
    ++pos_;
  }
  return {};
}

// Checks the number grammar from pos_ and moves past it, gathering what the digits hold.
Result<TextSource::NumberScan> TextSource::scan_number() {
  NumberScan n;
  n.negative = text_[pos_] == '-';
  if (n.negative) ++pos_;
  auto bad = [&] { return std::unexpected(error_at(pos_, ErrorCode::syntax, "invalid number")); };
  auto at_end = [&] { return pos_ >= text_.size(); };
  if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
  if (!is_digit(text_[pos_])) return bad();
  const std::size_t int_start = pos_;
  // A leading zero must stand alone: "01" fails at its second digit, while "0", "0.5" and "0e1" go
  // on.
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return bad();
  } else {
    for (; !at_end() && is_digit(text_[pos_]); ++pos_) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying. With 1844674407370955161 gathered, a next digit 5 still fits, as
      // (max - 5) / 10 is that same number; a 6 does not. The flag stays set, and the wrapped
      // magnitude is then not used.
      if (n.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) n.overflow = true;
      n.magnitude = n.magnitude * 10 + d;
    }
  }
  // Counts the digits before the point, so the number reads as 0.ddd times ten to this power: 123
  // gives 3.
  n.decimal_exponent = static_cast<long>(pos_ - int_start);
  if (!at_end() && text_[pos_] == '.') {
    n.is_float = true;
    ++pos_;
    if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return bad();
    const bool zero_integer = n.decimal_exponent == 1 && text_[int_start] == '0';
    bool leading = zero_integer;
    for (; !at_end() && is_digit(text_[pos_]); ++pos_) {
      // For 0.00ddd the first significant digit stands after the zeros.
      if (leading && text_[pos_] == '0') {
        --n.decimal_exponent;
      } else {
        leading = false;
      }
    }
    // Takes back the place counted for the lone "0" before the point. For 0.00123: 1, less two
    // zeros, less this one, gives -2, and 0.123e-2 is the same number.
    if (zero_integer) --n.decimal_exponent;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    n.is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) exp_negative = text_[pos_++] == '-';
    if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return bad();
    long e = 0;
    for (; !at_end() && is_digit(text_[pos_]); ++pos_) {
      // Digits past this bound are read but not added. The exponent stays below 1000000, so a long
      // run of digits cannot overflow the long.
      if (e < 100000) e = e * 10 + (text_[pos_] - '0');
    }
    n.decimal_exponent += exp_negative ? -e : e;
  }
  return n;
}

// Integers without fraction or exponent that fit 64 bits stay integers (negative ones as
// int64, others as uint64); everything else, "-0" included, is a double.
Result<void> TextSource::read_number(Head& h) {
  // Kept because the text of the number is cut from here, and range errors point at its first byte
  // rather than its last.
  const std::size_t start = pos_;
  auto scan = scan_number();
  if (!scan) return std::unexpected(std::move(scan.error()));
  const NumberScan& n = *scan;
  h.text = text_.substr(start, pos_ - start);
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (!n.is_float && !n.overflow && !n.negative) {
    h.token = Token::unsigned_int;
    h.u64 = n.magnitude;
    return {};
  }
  // Zero is left out so that "-0" becomes a double and keeps its sign. The bound is 2^63, one more
  // than the largest int64, because -9223372036854775808 still fits.
  if (!n.is_float && !n.overflow && n.magnitude != 0 && n.magnitude <= kMinMagnitude) {
    h.token = Token::negative;
    // Negation of the magnitude without signed overflow.
    h.i64 = n.magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(n.magnitude);
    return {};
  }
  h.token = Token::floating;
  double d = 0;
  // The grammar has been checked by now; from_chars does the rounding and, unlike strtod, does not
  // depend on the locale.
  auto r = std::from_chars(h.text.data(), h.text.data() + h.text.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow has no value.
    if (n.decimal_exponent > 0) {
      return std::unexpected(error_at(start, ErrorCode::syntax, "number out of range"));
    }
    d = n.negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != h.text.data() + h.text.size()) {
    return std::unexpected(error_at(start, ErrorCode::syntax, "invalid number"));
  }
  h.f64 = d;
  return {};
}

// Checks one UTF-8 sequence starting at pos_ (a byte >= 0x80) and moves past it.
bool TextSource::advance_utf8() {
  const auto seq = utf8::next(reinterpret_cast<const unsigned char*>(text_.data()) + pos_,
                              text_.size() - pos_);
  // pos_ stays put on a bad sequence, so the caller's error names its first byte.
  if (seq.valid) pos_ += seq.length;
  return seq.valid;
}

// Needs exactly four digits and leaves pos_ after them, so an error found later in the unit's
// value points at pos_ - 1, its last digit.
Result<std::uint32_t> TextSource::read_hex4() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a string"));
    const int d = hex_value(text_[pos_]);
    if (d < 0) return std::unexpected(error_at(pos_, ErrorCode::syntax, "invalid escape"));
    v = (v << 4) | static_cast<std::uint32_t>(d);
    ++pos_;
  }
  return v;
}

// The \uXXXX escape (after the 'u'), with a surrogate pair when the first unit asks for one.
Result<std::uint32_t> TextSource::read_unicode_escape() {
  auto first = read_hex4();
  if (!first) return first;
  const std::uint32_t cp = *first;
  // A low surrogate cannot come first; it has meaning only after a high one.
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return std::unexpected(error_at(pos_ - 1, ErrorCode::syntax, "lone leading surrogate in hex escape"));
  }
  if (cp < 0xD800 || cp > 0xDBFF) return cp;
  if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
    if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a string"));
    return std::unexpected(error_at(pos_, ErrorCode::syntax, "unexpected end of hex escape"));
  }
  pos_ += 2;
  auto second = read_hex4();
  if (!second) return second;
  if (*second < 0xDC00 || *second > 0xDFFF) {
    return std::unexpected(error_at(pos_ - 1, ErrorCode::syntax, "lone leading surrogate in hex escape"));
  }
  return 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
}

// One escape sequence, the backslash at pos_; appends what it stands for.
Result<void> TextSource::read_escape(std::string& scratch) {
  ++pos_;
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a string"));
  // The byte is consumed before it is judged, hence pos_ - 1 in the error below.
  const char e = text_[pos_++];
  switch (e) {
    case '"': scratch += '"'; return {};
    case '\\': scratch += '\\'; return {};
    case '/': scratch += '/'; return {};
    case 'b': scratch += '\b'; return {};
    case 'f': scratch += '\f'; return {};
    case 'n': scratch += '\n'; return {};
    case 'r': scratch += '\r'; return {};
    case 't': scratch += '\t'; return {};
    case 'u': {
      auto cp = read_unicode_escape();
      if (!cp) return std::unexpected(std::move(cp.error()));
      append_utf8(scratch, *cp);
      return {};
    }
    default:
      return std::unexpected(error_at(pos_ - 1, ErrorCode::syntax, "invalid escape"));
  }
}

// Strings without escapes are returned as views into the text; others are decoded into
// `scratch`. Raw bytes must be valid UTF-8 and no control characters.
Result<std::string_view> TextSource::read_string(std::string& scratch) {
  ++pos_;  // opening quote
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  bool escaped = false;
  // With ab\ncd in the text, "ab" is copied at the backslash, the escape adds a line feed, `run`
  // moves to the c, and "cd" is copied at the closing quote.
  std::size_t run = start;  // start of the bytes not yet copied to scratch
  scratch.clear();
  for (;;) {
    while (pos_ < n) {  // fast scan over plain bytes
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (pos_ >= n) return std::unexpected(eof("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      std::string_view out = text_.substr(start, pos_ - start);
      if (escaped) {
        scratch.append(text_.substr(run, pos_ - run));
        out = scratch;
      }
      ++pos_;
      return out;
    }
    if (c >= 0x80) {
      if (!advance_utf8()) {
        return std::unexpected(error_at(pos_, ErrorCode::syntax, "invalid unicode code point"));
      }
      // Valid multi-byte sequences are stepped over and not copied; they stay part of the current
      // run.
      continue;
    }
    if (c < 0x20) {
      return std::unexpected(error_at(
          pos_, ErrorCode::syntax, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    escaped = true;
    scratch.append(text_.substr(run, pos_ - run));
    if (auto r = read_escape(scratch); !r) return std::unexpected(std::move(r.error()));
    run = pos_;
  }
}

// True means an element follows and pos_ is at it, to be read with head(); false means the bracket
// was consumed and the array is closed.
Result<bool> TextSource::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a list"));
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  // The first element has no comma before it. Its byte is not checked here, so "[," passes and
  // head() then fails with "expected value".
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (c != ',') return std::unexpected(error_at(pos_, ErrorCode::syntax, "expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a value"));
  // Checked here because head() would see only a stray bracket and say "expected value".
  if (text_[pos_] == ']') return std::unexpected(error_at(pos_, ErrorCode::syntax, "trailing comma"));
  return true;
}

// Like next_element, but also reads the key. The view in `key` lasts until the next key is read at
// whatever depth, since all levels share key_scratch_.
Result<bool> TextSource::next_key(std::string_view& key) {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing an object"));
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
  } else {
    if (c != ',') return std::unexpected(error_at(pos_, ErrorCode::syntax, "expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a value"));
    c = text_[pos_];
    if (c == '}') return std::unexpected(error_at(pos_, ErrorCode::syntax, "trailing comma"));
  }
  if (c != '"') return std::unexpected(error_at(pos_, ErrorCode::syntax, "key must be a string"));
  auto s = read_string(key_scratch_);
  if (!s) return std::unexpected(std::move(s.error()));
  key = *s;
  // Leaves the colon to the next head(), which must follow before another key is asked for.
  colon_pending_ = true;
  return true;
}

// Closes an array whose expected elements have all been read, in place of the next_element() call
// that would return false. A further element is an error, reported at the comma before it.
Result<void> TextSource::end_fixed_array(std::size_t) {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (text_[pos_] == ',') {
    const std::size_t comma = pos_;
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      return std::unexpected(error_at(pos_, ErrorCode::syntax, "trailing comma"));
    }
    return std::unexpected(error_at(comma, ErrorCode::syntax, "trailing characters"));
  }
  return std::unexpected(error_at(pos_, ErrorCode::syntax, "trailing characters"));
}

Result<void> TextSource::finish() {
  skip_ws();
  if (pos_ < text_.size()) {
    return std::unexpected(error_at(pos_, ErrorCode::syntax, "trailing characters"));
  }
  return {};
}

namespace {
// What the value read so far holds, against the budget's grants.
class Spending {
 public:
  explicit Spending(const ValueBudget* budget) : budget_(budget) {}
  bool spend(std::size_t bytes) {
    if (budget_ == nullptr) return true;
    // Stops at SIZE_MAX instead of wrapping, since a wrapped sum would look small and pass the
    // check below.
    spent_ = bytes > SIZE_MAX - spent_ ? SIZE_MAX : spent_ + bytes;
    if (spent_ <= granted_) return true;
    // Asks for a whole step, or for the shortfall if that is larger. With a step of 65536, the
    // first 40 bytes ask for 65536, and nothing more is asked until the sum passes that.
    const std::size_t more = std::max(budget_->step, spent_ - granted_);
    if (!budget_->take(more)) return false;
    granted_ += more;
    return true;
  }
  // A string's heap bytes; none while it fits inside the string itself.
  bool spend_string(const std::string& s) {
    // The capacity of an empty string is the room inside the object itself. Beyond it the heap
    // block has one more byte than the capacity, for the terminator.
    static const std::size_t kInline = std::string().capacity();
    return s.capacity() <= kInline || spend(s.capacity() + 1);
  }
  // Room for one more element of `v`, grown as the vector would grow, counted before it is taken.
  template <class T>
  bool make_room(std::vector<T>& v) {
    if (v.size() < v.capacity()) return true;
    // Capacities go 4, 8, 16. Only the difference is charged, so the fifth element pays for four
    // more slots and the total stays equal to the room held. Reserving here keeps the push_back
    // that follows from growing the vector unpaid.
    const std::size_t grown = v.empty() ? 4 : 2 * v.capacity();
    if (!spend((grown - v.capacity()) * sizeof(T))) return false;
    v.reserve(grown);
    return true;
  }

 private:
  const ValueBudget* budget_;
  std::size_t spent_ = 0;
  std::size_t granted_ = 0;
};

Error over_budget() { return Error{ErrorCode::too_large, "the value needs more memory than it may use"}; }

// Recursive descent bounded by the source's depth limit.
Result<Value> parse_rest(TextSource& src, const Head& h, Spending& spending);

Result<Value> parse_next(TextSource& src, Spending& spending) {
  auto h = src.head();
  if (!h) return std::unexpected(std::move(h.error()));
  return parse_rest(src, *h, spending);
}

// Takes over after head(): for a container it loops and recurses through parse_next, one level per
// open bracket, so the source's depth limit also bounds the stack.
Result<Value> parse_rest(TextSource& src, const Head& h, Spending& spending) {
  if (h.token == Token::array) {
    Array out;
    for (;;) {
      auto more = src.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return Value(std::move(out));
      auto v = parse_next(src, spending);
      if (!v) return v;
      if (!spending.make_room(out)) return std::unexpected(over_budget());
      out.push_back(std::move(*v));
    }
  }
  if (h.token == Token::object) {
    std::vector<Member> members;
    std::string_view key;
    for (;;) {
      auto more = src.next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      // Members are handed over in text order, repeated keys included; sorting and dropping
      // repeats happens once, at the end of the object.
      if (!*more) return Value(Object::from_unsorted(std::move(members)));
      // The key must be copied before the value is read, because a nested object's keys may
      // overwrite the buffer the view points into.
      Member m{std::string(key), Value()};
      if (!spending.spend_string(m.key)) return std::unexpected(over_budget());
      auto v = parse_next(src, spending);
      if (!v) return v;
      m.value = std::move(*v);
      if (!spending.make_room(members)) return std::unexpected(over_budget());
      members.push_back(std::move(m));
    }
  }
  auto scalar = read_value(src, h);
  if (scalar && scalar->is_string() && !spending.spend_string(scalar->as_string())) {
    return std::unexpected(over_budget());
  }
  return scalar;
}

Result<Value> parse_with(std::string_view text, Spending& spending) {
  TextSource src(text);
  // Pays for the outermost value, which lies in no vector; the slots of all others are paid for by
  // make_room.
  if (!spending.spend(sizeof(Value))) return std::unexpected(over_budget());
  auto v = parse_next(src, spending);
  if (!v) return v;
  if (auto r = src.finish(); !r) return std::unexpected(std::move(r.error()));
  return v;
}
}  // namespace

Result<Value> parse(std::string_view text) {
  // Without a budget, spend() returns at once and the same code runs unbounded.
  Spending unbounded(nullptr);
  return parse_with(text, unbounded);
}

Result<Value> parse(std::string_view text, const ValueBudget& budget) {
  Spending spending(&budget);
  return parse_with(text, spending);
}

}  // namespace avno::json
