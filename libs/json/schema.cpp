/*
 * Fills and prints C++ records, unions and enumerations by walking schema tables whose function
 * pointers reach the typed members through void pointers. A caller starts a value with head() and
 * passes that head in; the reader picks the object or array form from its token and pulls the rest
 * from the Source. Field codecs may call back into these functions, which is how nested types are
 * handled. Unions first collect their input into Values and replay it through a ValueSource.
 * Failures come back as an Error, and members stored before one keep their new values.
 */
#include "libs/json/schema.h"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace avno::json {

namespace {

std::string elements_text(std::size_t n) { return n == 1 ? "1 element" : fmt::format("{} elements", n); }

// Returns the field's position, or fields.size() when no key matches, so callers must compare
// against the size before indexing.
std::size_t find_field(const RecordSchema& schema, std::string_view key) {
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    if (schema.fields[i].key == key) return i;
  }
  return schema.fields.size();
}

std::unexpected<Error> unknown_field(const RecordSchema& schema, std::string_view key) {
  if (schema.fields.empty()) return data_error(fmt::format("unknown field `{}`, there are no fields", key));
  std::vector<std::string_view> keys;
  keys.reserve(schema.fields.size());
  for (const auto& f : schema.fields) keys.push_back(f.key);
  return data_error(fmt::format("unknown field `{}`, expected {}", key, one_of(keys)));
}

Result<void> read_object_form(Source& s, const RecordSchema& schema, void* record) {
  // Bit i is set once field i has appeared. This catches repeated keys and, after the loop, tells
  // which fields are missing. With three fields, reading the first and third leaves binary 101, so
  // only index 1 is checked for being optional or defaulted.
  std::uint64_t seen = 0;
  std::string_view key;
  for (;;) {
    auto more = s.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const std::size_t i = find_field(schema, key);
    if (i == schema.fields.size()) {
      if (schema.closed) return unknown_field(schema, key);
      // The value of an ignored key must still be consumed, or the next next_key call would start
      // in the middle of it.
      auto h = s.head();
      if (!h) return std::unexpected(std::move(h.error()));
      if (auto r = skip_value(s, *h); !r) return r;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return data_error(fmt::format("duplicate field `{}`", key));
    seen |= bit;
    auto h = s.head();
    if (!h) return std::unexpected(std::move(h.error()));
    if (auto r = schema.fields[i].read(s, *h, record); !r) return r;
  }
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const FieldInfo& f = schema.fields[i];
    // A field excused here is not touched, so it keeps whatever the record held before the read.
    if ((seen >> i) & 1 || f.optional || f.flags.defaulted) continue;
    return data_error(fmt::format("missing field `{}`", f.key));
  }
  return {};
}

Result<void> read_array_form(Source& s, const RecordSchema& schema, void* record,
                             std::string_view kind) {
  const std::size_t n = schema.fields.size();
  // Stays true once the array has closed, so next_element is not called again while the remaining
  // fields are checked. For three plain fields and a one-element array, the loop stops at i = 1
  // with "invalid length 1" and "3 elements".
  bool ended = false;
  for (std::size_t i = 0; i < n; ++i) {
    const FieldInfo& f = schema.fields[i];
    if (!ended) {
      auto more = s.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      ended = !*more;
    }
    if (ended) {
      if (f.flags.defaulted) continue;
      return data_error(fmt::format("invalid length {}, expected {} {} with {}", i, kind,
                                    schema.name, elements_text(n)));
    }
    auto h = s.head();
    if (!h) return std::unexpected(std::move(h.error()));
    if (auto r = f.read(s, *h, record); !r) return r;
  }
  // Reached with the array still open when every field took an element, or when the schema has no
  // fields. If the loop already saw the end, there is nothing left to close.
  if (!ended) return s.end_fixed_array(n);
  return {};
}

// The tag of a tagged union: a string naming one of the alternatives.
Result<std::size_t> read_tag(const Head& h, const TaggedSchema& schema) {
  if (h.token != Token::string) return invalid_type(h, "variant identifier");
  for (std::size_t i = 0; i < schema.tags.size(); ++i) {
    if (schema.tags[i] == h.text) return i;
  }
  return data_error(fmt::format("unknown variant `{}`, expected {}", h.text, one_of(schema.tags)));
}

Result<void> read_payload(ValueSource buffered, const TaggedSchema& schema, std::size_t variant,
                          void* u) {
  // The alternative is made before any input is looked at, so the union switches to it even for a
  // record without fields, and stays switched if reading the payload then fails.
  void* payload = schema.emplace(u, variant);
  const RecordSchema& record = *schema.payloads[variant];
  if (record.fields.empty()) return {};  // a variant without fields ignores everything else
  auto h = buffered.head();
  if (!h) return std::unexpected(std::move(h.error()));
  // The newtype list may be empty or shorter than the tags; alternatives beyond its end count as
  // false.
  const bool newtype = variant < schema.newtype.size() && schema.newtype[variant];
  return read_record(buffered, *h, record, payload, newtype ? "struct" : "struct variant");
}

// The tag may follow other members, and their types are unknown until it is found. Every other
// member is therefore kept as a Value and read as the payload only after the object has closed.
Result<void> read_tagged_object(Source& s, const TaggedSchema& schema, void* u) {
  std::optional<std::size_t> variant;
  std::vector<Member> rest;
  std::string_view key;
  for (;;) {
    auto more = s.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (key == "type") {
      if (variant) return data_error("duplicate field `type`");
      auto h = s.head();
      if (!h) return std::unexpected(std::move(h.error()));
      auto tag = read_tag(*h, schema);
      if (!tag) return std::unexpected(std::move(tag.error()));
      variant = *tag;
      continue;
    }
    // The key is copied because the view is overwritten by the next next_key call, while the
    // member must last until the payload is read.
    Member m{std::string(key), Value()};
    auto h = s.head();
    if (!h) return std::unexpected(std::move(h.error()));
    auto v = read_value(s, *h, /*refuse_duplicates=*/true);
    if (!v) return std::unexpected(std::move(v.error()));
    m.value = std::move(*v);
    rest.push_back(std::move(m));
  }
  if (!variant) return data_error("missing field `type`");
  return read_payload(ValueSource::buffered_object(rest), schema, *variant, u);
}

// Here the tag has to be the first element, and the payload's positions count from the element
// after it. A lone tag whose record needs two fields fails with "invalid length 0".
Result<void> read_tagged_array(Source& s, const TaggedSchema& schema, void* u) {
  auto more = s.next_element();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return data_error("missing field `type`");
  auto th = s.head();
  if (!th) return std::unexpected(std::move(th.error()));
  auto variant = read_tag(*th, schema);
  if (!variant) return std::unexpected(std::move(variant.error()));
  Array rest;
  for (;;) {
    auto next = s.next_element();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    auto h = s.head();
    if (!h) return std::unexpected(std::move(h.error()));
    auto v = read_value(s, *h, /*refuse_duplicates=*/true);
    if (!v) return std::unexpected(std::move(v.error()));
    rest.push_back(std::move(*v));
  }
  return read_payload(ValueSource::buffered_array(rest), schema, *variant, u);
}

}  // namespace

Result<void> read_record(Source& s, const Head& h, const RecordSchema& schema, void* record,
                         std::string_view kind) {
  // The seen mask in read_object_form has one bit per field, and shifting a 64-bit value by 64 or
  // more is undefined. An oversized schema is a programming error rather than bad input, hence an
  // exception instead of an Error.
  if (schema.fields.size() > 64) throw std::logic_error("a record schema holds at most 64 fields");
  if (h.token == Token::object) return read_object_form(s, schema, record);
  if (h.token == Token::array) return read_array_form(s, schema, record, kind);
  return invalid_type(h, fmt::format("{} {}", kind, schema.name));
}

void write_record(Writer& w, const RecordSchema& schema, const void* record, bool braces) {
  if (braces) w.begin_object();
  for (const FieldInfo& f : schema.fields) {
    if (f.flags.omit_empty && f.is_empty(record)) continue;
    w.key(f.key);
    f.write(w, record);
  }
  if (braces) w.end_object();
}

Result<void> read_tagged(Source& s, const Head& h, const TaggedSchema& schema, void* u) {
  if (h.token == Token::object) return read_tagged_object(s, schema, u);
  if (h.token == Token::array) return read_tagged_array(s, schema, u);
  return invalid_type(h, fmt::format("internally tagged enum {}", schema.name));
}

void write_tagged(Writer& w, const TaggedSchema& schema, const void* u) {
  // The at() calls below throw std::out_of_range if the index has no tag or payload, as happens
  // with a valueless variant.
  const std::size_t i = schema.index(u);
  w.begin_object();
  w.key("type");
  w.string(schema.tags.at(i));
  write_record(w, *schema.payloads.at(i), schema.get(u), false);
  w.end_object();
}

// The input is read once into a Value, and each alternative gets a fresh ValueSource over it, so a
// failed attempt consumes nothing. The first success wins, so order matters: with int64 before
// double, 3 becomes an integer and 2.5 falls through to double. Errors of single alternatives are
// dropped, and after total failure the union holds the last one tried.
Result<void> read_untagged(Source& s, const Head& h, const UntaggedSchema& schema, void* u) {
  auto v = read_value(s, h);
  if (!v) return std::unexpected(std::move(v.error()));
  for (std::size_t i = 0; i < schema.count; ++i) {
    ValueSource alt(*v);
    auto ah = alt.head();
    if (!ah) return std::unexpected(std::move(ah.error()));
    if (schema.read_alternative(i, alt, *ah, u)) return {};
  }
  return data_error(fmt::format("data did not match any variant of untagged enum {}", schema.name));
}

Result<std::size_t> read_enum(Source& s, const Head& h, const EnumSchema& schema) {
  auto find = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < schema.names.size(); ++i) {
      if (schema.names[i] == name) return i;
    }
    return data_error(fmt::format("unknown variant `{}`, expected {}", name, one_of(schema.names)));
  };
  if (h.token == Token::string) return find(h.text);
  if (h.token != Token::object) return invalid_type(h, "string or map");
  // {"<name>": null}: the map form of a variant without data.
  std::string_view key;
  auto more = s.next_key(key);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return data_error("invalid value: map, expected map with a single key");
  auto i = find(key);
  if (!i) return i;
  auto vh = s.head();
  if (!vh) return std::unexpected(std::move(vh.error()));
  if (vh->token != Token::null) return invalid_type(*vh, "unit variant");
  // This second call must report the end: it refuses a second key and also moves the source past
  // the closing brace.
  more = s.next_key(key);
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more) return data_error("invalid value: map, expected map with a single key");
  return i;
}

Error at_position(const TextSource& source, Error error) {
  if (error.line == 0) {
    auto [line, column] = source.position();
    error.line = line;
    error.column = column;
  }
  return error;
}

namespace detail {

// Integers beyond 2^53 may lose their low digits here: 9007199254740993 becomes 9007199254740992.
Result<double> read_number(const Head& h, std::string_view name) {
  switch (h.token) {
    case Token::unsigned_int: return static_cast<double>(h.u64);
    case Token::negative: return static_cast<double>(h.i64);
    case Token::floating: return h.f64;
    default: return invalid_type(h, name);
  }
}

float narrow_to_float(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from there on, nearest rounding overflows.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  const double a = std::fabs(d);
  if (a >= kOverflow) return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  // Doubles just above the largest float round down to it, but converting them directly would be
  // undefined because they lie outside the float range. 3.4028235e38 lands here, while 1e39 has
  // already become infinity.
  if (a > kMax) return d < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

Result<void> read_uuid(const Head& h, Uuid& out) {
  if (h.token != Token::string) return invalid_type(h, "a formatted UUID string");
  auto u = Uuid::parse(h.text);
  if (!u) return data_error("UUID parsing failed: " + u.error());
  out = *u;
  return {};
}

}  // namespace detail

Result<void> U128Codec::read(Source&, const Head& h, unsigned __int128& out) {
  if (h.token == Token::unsigned_int) {
    out = h.u64;
    return {};
  }
  // A whole number too large for u64 can arrive as a floating token, so its digits are taken from
  // the text. Fractions and exponents contain other characters and end as an invalid type, as does
  // a floating head without text.
  const bool digits_only = !h.text.empty() && h.text.find_first_not_of("0123456789") == std::string_view::npos;
  if (h.token == Token::negative || (h.token == Token::floating && !h.text.empty() && h.text[0] == '-')) {
    return data_error("number out of range");
  }
  if (h.token == Token::floating && digits_only) {
    unsigned __int128 v = 0;
    constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
    for (char c : h.text) {
      const unsigned d = static_cast<unsigned>(c - '0');
      // Tests v * 10 + d against the maximum without computing it, since the product could wrap.
      // The maximum ends in 5: after its first 38 digits, a last digit of 5 passes, while 6 lowers
      // the quotient by one and is refused.
      if (v > (kMax - d) / 10) return data_error("number out of range");
      v = v * 10 + d;
    }
    out = v;
    return {};
  }
  return invalid_type(h, "u128");
}

void U128Codec::write(Writer& w, unsigned __int128 v) {
  // The largest value has 39 digits, so 40 bytes suffice. Digits are produced lowest first and
  // therefore filled in from the end; the do-while makes zero print as one digit.
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<unsigned>(v % 10));
    v /= 10;
  } while (v != 0);
  w.raw(std::string_view(p, static_cast<std::size_t>(buf + sizeof buf - p)));
}

}  // namespace avno::json
