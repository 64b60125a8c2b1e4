/*
 * Walks parsed or buffered values through the pull interface, and holds the helpers that skip,
 * copy or describe whatever a source yields. `ValueSource` keeps a stack of open containers:
 * `next_element()` or `next_key()` points `pending_` at a child, and `head()` consumes it, opening
 * a frame if it is a container. These calls must therefore alternate, and a container has to be
 * finished before its parent continues. `skip_value` and `read_value` follow that order
 * recursively for any `Source`, and the text helpers at the end build the wording of type and
 * range errors.
 */
#include "libs/json/source.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

namespace avno::json {

namespace {
Error depth_error() { return Error{ErrorCode::depth, "recursion limit exceeded"}; }
}  // namespace

ValueSource::ValueSource(const Value& root) : pending_(&root) {}

// The members come as a bare span, with no `Value` for `pending_` to point at, so the root frame
// is prepared here and opened by the first `head()`.
ValueSource ValueSource::buffered_object(std::span<const Member> members) {
  ValueSource s;
  s.buffered_ = true;
  s.pending_frame_ = true;
  s.root_frame_ = Frame{nullptr, members.data(), members.size(), 0};
  return s;
}

ValueSource ValueSource::buffered_array(std::span<const Value> elements) {
  ValueSource s;
  s.buffered_ = true;
  s.pending_frame_ = true;
  // The kind needs its own flag because an empty span may have a null data pointer, so the frame's
  // pointers cannot tell an array from an object.
  s.root_is_array_ = true;
  s.root_frame_ = Frame{elements.data(), nullptr, elements.size(), 0};
  return s;
}

Head head_of(const Value& v) {
  Head h;
  switch (v.kind()) {
    case Value::Kind::null: h.token = Token::null; break;
    case Value::Kind::boolean: h.token = Token::boolean; h.boolean = v.as_bool(); break;
    case Value::Kind::int64:
      // Values built in code may hold non-negative int64s; present them as the reader would.
      if (v.as_int64() < 0) {
        h.token = Token::negative;
        h.i64 = v.as_int64();
      } else {
        h.token = Token::unsigned_int;
        // Zero and positive int64s take this path, so consumers meet `negative` only for numbers
        // below zero. A stored int64 of 5 gives `unsigned_int` with `u64` 5.
        h.u64 = static_cast<std::uint64_t>(v.as_int64());
      }
      break;
    case Value::Kind::uint64: h.token = Token::unsigned_int; h.u64 = v.as_uint64(); break;
    case Value::Kind::float64: h.token = Token::floating; h.f64 = v.as_double(); break;
    case Value::Kind::string: h.token = Token::string; h.text = v.as_string(); break;
    case Value::Kind::array: h.token = Token::array; break;
    case Value::Kind::object: h.token = Token::object; break;
  }
  return h;
}

Result<Head> ValueSource::head() {
  if (pending_frame_) {
    // Buffered content: the root container is already open; hand out its shape once.
    pending_frame_ = false;
    frames_.push_back(root_frame_);
    Head h;
    h.token = root_is_array_ ? Token::array : Token::object;
    return h;
  }
  const Value* v = pending_;
  // Clearing the pointer makes each value readable once: another `head()` without a `next_` call
  // between them reports the end of input.
  pending_ = nullptr;
  if (v == nullptr) return std::unexpected(Error{ErrorCode::eof, "EOF while parsing a value"});
  Head h = head_of(*v);
  if (h.token == Token::array || h.token == Token::object) {
    // With 126 containers open, 127 is below 128 and one more may open. With 127 open, the sum
    // reaches 128 and the container is refused.
    if (frames_.size() + 1 >= kMaxDepth) return std::unexpected(depth_error());
    if (h.token == Token::array) {
      // Frames point straight into the value's storage, so the value must not be changed while it
      // is being walked.
      frames_.push_back(Frame{v->as_array().data(), nullptr, v->as_array().size(), 0});
    } else {
      frames_.push_back(Frame{nullptr, v->as_object().members().data(), v->as_object().size(), 0});
    }
  }
  return h;
}

Result<bool> ValueSource::next_element() {
  Frame& f = frames_.back();
  if (f.next < f.size) {
    pending_ = &f.elements[f.next++];
    return true;
  }
  // Popping makes the parent container current again. It also invalidates `f`, which must not be
  // used after this.
  frames_.pop_back();
  return false;
}

Result<bool> ValueSource::next_key(std::string_view& key) {
  Frame& f = frames_.back();
  if (f.next < f.size) {
    const Member& m = f.members[f.next++];
    key = m.key;
    pending_ = &m.value;
    return true;
  }
  frames_.pop_back();
  return false;
}

Result<void> ValueSource::end_fixed_array(std::size_t count) {
  Frame& f = frames_.back();
  // `next` counts the elements already handed out and `size` is the full length. After reading 2
  // of 3, the error reports 3. For a buffered union the tag is not in the span, so the length
  // counts only the elements after it.
  if (f.next < f.size) {
    if (buffered_) {
      return data_error(fmt::format("invalid length {}, expected {} element{} in sequence", f.size,
                                    count, count == 1 ? "" : "s"));
    }
    return data_error(fmt::format("invalid length {}, expected fewer elements in array", f.size));
  }
  // The frame is closed here, so the caller must not ask for another element of this array.
  frames_.pop_back();
  return {};
}

// Scalars are complete in their head and need no work. Children of containers are all visited, so
// syntax and depth errors inside ignored data still surface. The source's depth limit also bounds
// the recursion.
Result<void> skip_value(Source& source, const Head& head) {
  if (head.token == Token::array) {
    for (;;) {
      auto more = source.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      auto h = source.head();
      if (!h) return std::unexpected(std::move(h.error()));
      if (auto r = skip_value(source, *h); !r) return r;
    }
  }
  if (head.token == Token::object) {
    std::string_view key;
    for (;;) {
      auto more = source.next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      auto h = source.head();
      if (!h) return std::unexpected(std::move(h.error()));
      if (auto r = skip_value(source, *h); !r) return r;
    }
  }
  return {};
}

Result<Value> read_value(Source& source, const Head& head, bool refuse_duplicates) {
  switch (head.token) {
    case Token::null: return Value();
    case Token::boolean: return Value(head.boolean);
    case Token::negative: return Value(static_cast<long long>(head.i64));
    case Token::unsigned_int: return Value(static_cast<unsigned long long>(head.u64));
    case Token::floating: return Value(head.f64);
    case Token::string: return Value(std::string(head.text));
    case Token::array: {
      Array out;
      for (;;) {
        auto more = source.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return Value(std::move(out));
        auto h = source.head();
        if (!h) return std::unexpected(std::move(h.error()));
        auto v = read_value(source, *h, refuse_duplicates);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
    }
    case Token::object: {
      std::vector<Member> members;
      std::unordered_set<std::string> seen;  // only with refuse_duplicates
      std::string_view key;
      for (;;) {
        auto more = source.next_key(key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return Value(Object::from_unsorted(std::move(members)));
        std::string owned(key);  // the key view ends with the next call
        // The check comes before the repeated key's value is read, so `{"r":1,"r":2}` fails at the
        // second `r`. The set keeps its own copy of the key, which leaves `owned` free to be moved
        // into the member later.
        if (refuse_duplicates && !seen.insert(owned).second) {
          return data_error("duplicate field `" + owned + "`");
        }
        auto h = source.head();
        if (!h) return std::unexpected(std::move(h.error()));
        auto v = read_value(source, *h, refuse_duplicates);
        if (!v) return v;
        members.push_back(Member{std::move(owned), std::move(*v)});
      }
    }
  }
  return Value();
}

std::string float_display(double value) {
  // Handled first because the suffix step at the end would turn these into texts like "inf.0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];  // plain decimal of the largest double needs 309 digits; the smallest 1077
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out;
  if (r.ec != std::errc()) {
    r = std::to_chars(buf, buf + sizeof buf, value);  // very small values: keep the short form
  }
  out.assign(buf, r.ptr);
  // Whole numbers come out as bare digits, so 100 becomes "100.0" and cannot be mistaken for an
  // integer in an error message.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

namespace {
void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  // The unsigned type matters: bytes of multibyte UTF-8 characters could be negative as plain
  // `char`, pass the `< 0x20` test and be escaped. Here they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}
}  // namespace

std::string describe(const Head& h) {
  switch (h.token) {
    case Token::null: return "null";
    case Token::boolean: return h.boolean ? "boolean `true`" : "boolean `false`";
    case Token::negative: return fmt::format("integer `{}`", h.i64);
    case Token::unsigned_int: return fmt::format("integer `{}`", h.u64);
    case Token::floating: return "floating point `" + float_display(h.f64) + "`";
    case Token::string: {
      std::string out = "string ";
      append_debug_string(out, h.text);
      return out;
    }
    case Token::array: return "sequence";
    case Token::object: return "map";
  }
  return "value";
}

// For a token of the wrong kind. `invalid_value` is its counterpart for the right kind with an
// unacceptable value, such as 256 for a u8.
std::unexpected<Error> invalid_type(const Head& found, std::string_view expected) {
  return data_error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

std::unexpected<Error> invalid_value(const Head& found, std::string_view expected) {
  return data_error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Reached for three or more names, and also for none, where the result is just the words "one of
  // ".
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace avno::json
