/*
 * Builds JSON text in one string, token by token. Every key and value first passes through
 * before_value, which decides from after_key_ and the top of has_items_ whether a comma or a line
 * break is due. The begin calls push a level and the end calls pop it, so they must be paired.
 * append_string does the escaping for keys and string values alike, and write drives the whole
 * through the recursive value.
 */
#include "libs/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace avno::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at p[0..n), or 0 when it is not valid.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n) {
  const unsigned char b0 = p[0];
  std::size_t len;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
  } else {
    return 0;
  }
  // Checked before the loop, so that a sequence cut off by the end of the text is not read past
  // it.
  if (len > n) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  if (b0 == 0xE0 && p[1] < 0xA0) return 0;  // overlong
  if (b0 == 0xED && p[1] > 0x9F) return 0;  // surrogate
  if (b0 == 0xF0 && p[1] < 0x90) return 0;  // overlong
  if (b0 == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
  return len;
}

// to_chars chooses its digits by the argument's type, so F must stay float for a float; widening
// to double first would bring out extra digits.
template <class F>
void append_float_text(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // to_chars prints a whole value as bare digits, such as "2" or "-0"; the search for an exponent
  // keeps "1e+20" from becoming "1e+20.0".
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}
}  // namespace

void append_string(std::string& out, std::string_view s) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of bytes to copy unchanged
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(p + i, n - i);
      if (len != 0) {
        i += len;
        continue;
      }
    }
    // Byte i cannot be copied as it is, so the unchanged bytes before it go out first. With a, b,
    // line feed, c: "ab" is copied at i = 2, the escape follows, run restarts at 3 and "c" is
    // copied after the loop.
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, 6);
        } else {
          out += "\xEF\xBF\xBD";  // an invalid UTF-8 byte becomes U+FFFD
        }
    }
    // One byte is consumed even when a lead byte failed, so the next is judged afresh: ED A0 80
    // gives three U+FFFD.
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(2 * has_items_.size(), ' ');
}

void Writer::before_value() {
  // The key has already placed the comma and line break for this member, so its value adds
  // neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (pretty_) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::number(double d) {
  before_value();
  append_float_text(out_, d);
}

void Writer::number(float f) {
  before_value();
  append_float_text(out_, f);
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::end_array() {
  const bool had = has_items_.back();
  // Popped before newline_indent, so the closing bracket is indented like the line that opened the
  // container.
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += ']';
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

void Writer::end_object() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += '}';
}

void Writer::key(std::string_view k) {
  before_value();
  append_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  // Set last, because before_value clears the flag; set any earlier, the member's value would get
  // a comma of its own.
  after_key_ = true;
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: null(); break;
    case Value::Kind::boolean: boolean(v.as_bool()); break;
    case Value::Kind::int64: integer(v.as_int64()); break;
    case Value::Kind::uint64: unsigned_integer(v.as_uint64()); break;
    case Value::Kind::float64: number(v.as_double()); break;
    case Value::Kind::string: string(v.as_string()); break;
    case Value::Kind::array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      break;
    case Value::Kind::object:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string write(const Value& value, Layout layout) {
  Writer w(layout);
  w.value(value);
  return w.take();
}

}  // namespace avno::json
