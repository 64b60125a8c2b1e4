#include "libs/json/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace avno::json {

namespace {
constexpr bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

void TextSource::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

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

Error TextSource::eof(const char* message) const {
  Error e = error_at(text_.size(), ErrorCode::eof, message);
  --e.column;  // the last byte of the text (0 on an empty line)
  return e;
}

Result<void> TextSource::consume_colon() {
  colon_pending_ = false;
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(error_at(pos_, ErrorCode::syntax, "expected `:`"));
  ++pos_;
  return {};
}

Result<void> TextSource::open_container(bool array) {
  if (depth_ + 1 >= kMaxDepth) {
    return std::unexpected(error_at(pos_, ErrorCode::depth, "recursion limit exceeded"));
  }
  ++pos_;
  ++depth_;
  first_[depth_] = true;
  (void)array;
  return {};
}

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

Result<void> TextSource::read_number(Head& h) {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto bad = [&] { return std::unexpected(error_at(pos_, ErrorCode::syntax, "invalid number")); };
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a value"));
  if (!is_digit(text_[pos_])) return bad();
  std::uint64_t magnitude = 0;
  bool overflow = false;
  const std::size_t int_start = pos_;
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) return bad();
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const std::uint64_t d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      magnitude = magnitude * 10 + d;
      ++pos_;
    }
  }
  const std::size_t int_digits = pos_ - int_start;
  bool is_float = false;
  long exponent_hint = static_cast<long>(int_digits);
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return bad();
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      exp_negative = text_[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return bad();
    long e = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      if (e < 100000) e = e * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    exponent_hint += exp_negative ? -e : e;
  }
  h.text = text_.substr(start, pos_ - start);
  if (!is_float && !overflow) {
    if (!negative) {
      h.token = Token::unsigned_int;
      h.u64 = magnitude;
      return {};
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      h.token = Token::negative;
      // Two's complement negation of the magnitude, without signed overflow.
      h.i64 = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
      return {};
    }
    // "-0" and integers below -2^63 are read as floats.
  }
  h.token = Token::floating;
  double d = 0;
  auto r = std::from_chars(h.text.data(), h.text.data() + h.text.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow has no value.
    if (exponent_hint > 0) return std::unexpected(error_at(start, ErrorCode::syntax, "number out of range"));
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return std::unexpected(error_at(start, ErrorCode::syntax, "invalid number"));
  }
  h.f64 = d;
  return {};
}

// Checks one UTF-8 sequence starting at pos_ (a byte >= 0x80) and moves past it.
bool TextSource::advance_utf8() {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  const unsigned char b0 = p[pos_];
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return false;
  }
  if (pos_ + len > n) return false;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[pos_ + i] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (p[pos_ + i] & 0x3F);
  }
  // No overlong forms, no surrogates, nothing above U+10FFFF.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  pos_ += len;
  return true;
}

Result<std::string_view> TextSource::read_string(std::string& scratch) {
  ++pos_;  // opening quote
  const std::size_t start = pos_;
  bool escaped = false;
  scratch.clear();
  std::size_t run = start;  // start of the bytes not yet copied to scratch
  const std::size_t n = text_.size();
  for (;;) {
    // Fast scan over plain bytes.
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (pos_ >= n) return std::unexpected(eof("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      std::string_view out;
      if (!escaped) {
        out = text_.substr(start, pos_ - start);
      } else {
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
      continue;
    }
    if (c < 0x20) {
      return std::unexpected(error_at(pos_, ErrorCode::syntax,
                                      "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // Backslash escape.
    escaped = true;
    scratch.append(text_.substr(run, pos_ - run));
    ++pos_;
    if (pos_ >= n) return std::unexpected(eof("EOF while parsing a string"));
    const char e = text_[pos_++];
    switch (e) {
      case '"': scratch += '"'; break;
      case '\\': scratch += '\\'; break;
      case '/': scratch += '/'; break;
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      case 'u': {
        auto hex4 = [&]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= n) return std::unexpected(eof("EOF while parsing a string"));
            const int d = hex_value(text_[pos_]);
            if (d < 0) return std::unexpected(error_at(pos_, ErrorCode::syntax, "invalid escape"));
            v = (v << 4) | static_cast<std::uint32_t>(d);
            ++pos_;
          }
          return v;
        };
        auto first = hex4();
        if (!first) return std::unexpected(std::move(first.error()));
        std::uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error_at(pos_ - 1, ErrorCode::syntax, "lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (pos_ >= n) return std::unexpected(eof("EOF while parsing a string"));
            return std::unexpected(error_at(pos_, ErrorCode::syntax, "unexpected end of hex escape"));
          }
          pos_ += 2;
          auto second = hex4();
          if (!second) return std::unexpected(std::move(second.error()));
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error_at(pos_ - 1, ErrorCode::syntax, "lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default:
        return std::unexpected(error_at(pos_ - 1, ErrorCode::syntax, "invalid escape"));
    }
    run = pos_;
  }
}

Result<bool> TextSource::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a list"));
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (c != ',') return std::unexpected(error_at(pos_, ErrorCode::syntax, "expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(eof("EOF while parsing a value"));
  if (text_[pos_] == ']') return std::unexpected(error_at(pos_, ErrorCode::syntax, "trailing comma"));
  return true;
}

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
  colon_pending_ = true;
  return true;
}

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
// Recursive descent bounded by the source's depth limit.
Result<Value> parse_rest(TextSource& src, const Head& h);

Result<Value> parse_next(TextSource& src) {
  auto h = src.head();
  if (!h) return std::unexpected(std::move(h.error()));
  return parse_rest(src, *h);
}

Result<Value> parse_rest(TextSource& src, const Head& h) {
  if (h.token == Token::array) {
    Array out;
    for (;;) {
      auto more = src.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return Value(std::move(out));
      auto v = parse_next(src);
      if (!v) return v;
      out.push_back(std::move(*v));
    }
  }
  if (h.token == Token::object) {
    std::vector<Member> members;
    std::string_view key;
    for (;;) {
      auto more = src.next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return Value(Object::from_unsorted(std::move(members)));
      Member m{std::string(key), Value()};
      auto v = parse_next(src);
      if (!v) return v;
      m.value = std::move(*v);
      members.push_back(std::move(m));
    }
  }
  return read_value(src, h);  // scalars
}
}  // namespace

Result<Value> parse(std::string_view text) {
  TextSource src(text);
  auto v = parse_next(src);
  if (!v) return v;
  if (auto r = src.finish(); !r) return std::unexpected(std::move(r.error()));
  return v;
}

}  // namespace avno::json
