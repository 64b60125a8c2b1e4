#pragma once
// Declared records: each record states its members once, and one generic reader and writer
// give the refusal texts and the member order for all of them.
//
// Declaring a record (header):
//
//   struct FieldInput {
//     std::string value;
//     std::string key_b64;
//     std::optional<std::string> note;   // optional: a missing key or null reads as absent
//     std::uint32_t limit = 10;          // given a default below: a missing key keeps 10
//   };
//   const json::RecordSchema& json_schema(json::Tag<FieldInput>);
//
// and once, in the record's .cpp (member order = array-form order = writing order):
//
//   const json::RecordSchema& json_schema(json::Tag<FieldInput>) {
//     static const json::RecordSchema schema{
//         .name = "FieldInput",
//         .fields = {json::field<&FieldInput::value>("value"),
//                    json::field<&FieldInput::key_b64>("keyB64"),
//                    json::field<&FieldInput::note>("note"),
//                    json::field<&FieldInput::limit>("limit", json::defaulted)},
//         .closed = false,  // true: unknown keys are refused instead of skipped
//     };
//     return schema;
//   }
//
// Reading and writing:
//
//   Result<FieldInput> a = json::from_value<FieldInput>(args);     // command argument
//   Result<FieldInput> b = json::from_text<FieldInput>(file_text); // stored record
//   if (!b) log(b.error().text());   // "missing field `value` at line 1 column 2"
//   std::string out = json::to_text(*b);  // {"value":"…","keyB64":"…","note":null,"limit":10}
//
// Member types: std::string, bool, the fixed-width integers ("i8".."u64"), float ("f32"),
// double ("f64"), Uuid, Value (any JSON), std::optional<T>, std::vector<T>,
// std::map<std::string, T> (keys written in byte order; a repeated key keeps its last value),
// other records, and the union and enumeration kinds below (each declared with its own
// `json_schema` overload):
//   - tagged union: a struct holding one std::variant whose alternatives are records; written
//     {"type":"<tag>", <the alternative's members>}; declared with
//     `json::tagged<&ParameterKind::kind>("ParameterKind", {"text", "quote", ...})`.
//   - untagged union: a struct holding one std::variant of member types, tried in order;
//     declared with `json::untagged<&ToolValue::value>("ToolValue")`.
//   - enumeration: an enum with values 0..n-1, written as its name; declared with
//     `json::enumeration("FinishReason", {"eog", ...})`.
// A field may name its own codec: `json::field<&X::max_bytes, json::UsizeCodec>("maxBytes")`
// (any struct with `static Result<void> read(Source&, const Head&, T&)` and
// `static void write(Writer&, const T&)`); a type may also bring one for every use by
// specialising `json::Codec<T>` with the same two functions.
//
// Array form: element i is member i. When the array ends early, `defaulted` members keep their
// default and the first other member fails with "invalid length <its position>, expected
// struct <name> with <N> elements"; optional members still need an element (null or a value).
//
// All functions are reentrant; schemas are immutable after their first use.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/json/error.h"
#include "libs/json/reader.h"
#include "libs/json/source.h"
#include "libs/json/uuid.h"
#include "libs/json/value.h"
#include "libs/json/writer.h"

namespace avno::json {

template <class T>
struct Tag {};

// ---- Declarations --------------------------------------------------------------------------

struct FieldFlags {
  bool defaulted = false;   // a missing key (or a missing array element) keeps the C++ default
  bool omit_empty = false;  // the writer leaves the key out when the value is empty or absent
};
inline constexpr FieldFlags defaulted{true, false};
inline constexpr FieldFlags omit_empty{false, true};
constexpr FieldFlags operator|(FieldFlags a, FieldFlags b) {
  return {a.defaulted || b.defaulted, a.omit_empty || b.omit_empty};
}

// One member, type-erased; made by `field<&Record::member>(key, flags)`.
struct FieldInfo {
  std::string_view key;
  FieldFlags flags;
  bool optional = false;  // a std::optional member: absent when missing or null
  Result<void> (*read)(Source&, const Head&, void* record) = nullptr;
  void (*write)(Writer&, const void* record) = nullptr;
  bool (*is_empty)(const void* record) = nullptr;
};

struct RecordSchema {
  std::string_view name;  // as the refusal texts name it: "struct <name>"
  std::vector<FieldInfo> fields;  // at most 64
  bool closed = false;
};

struct TaggedSchema {
  std::string_view name;
  std::vector<std::string_view> tags;           // one per alternative, in order
  std::vector<const RecordSchema*> payloads;    // the alternatives' records
  // Per alternative, when set: the payload is a record of its own, not the variant's members,
  // so array-form refusals name "struct <Record>" instead of "struct variant <Record>".
  std::vector<bool> newtype;
  std::size_t (*index)(const void* u) = nullptr;
  void* (*emplace)(void* u, std::size_t i) = nullptr;  // makes alternative i, returns it
  const void* (*get)(const void* u) = nullptr;         // the active alternative
};

struct UntaggedSchema {
  std::string_view name;
  std::size_t count = 0;
  Result<void> (*read_alternative)(std::size_t i, Source&, const Head&, void* u) = nullptr;
  void (*write)(Writer&, const void* u) = nullptr;
};

struct EnumSchema {
  std::string_view name;
  std::vector<std::string_view> names;  // value i is named names[i]
};

// ---- Reading and writing (the public entry points) ----------------------------------------

template <class T> Result<T> from_value(const Value& value);    // no positions in errors
template <class T> Result<T> from_text(std::string_view text);  // errors " at line L column C"
template <class T> std::string to_text(const T& record, Layout layout = Layout::compact);
template <class T> void write(Writer& writer, const T& record);
// The record as a generic value (keys then print in ascending byte order).
template <class T> Value to_value(const T& record);
// Reads the member `key` of a command's argument object as T; a missing key reads as null,
// so optional arguments may be left out.
template <class T> Result<T> from_argument(const Value& args, std::string_view key);
// Reads one value of type T from a source whose next value `head` has started.
template <class T> Result<void> read(Source& source, const Head& head, T& out);

// ---- The generic engine (schema.cpp) -------------------------------------------------------

Result<void> read_record(Source& s, const Head& h, const RecordSchema& schema, void* record,
                         std::string_view kind = "struct");
// Writes the members; `braces` false writes them into an object the caller opened.
void write_record(Writer& w, const RecordSchema& schema, const void* record, bool braces = true);
Result<void> read_tagged(Source& s, const Head& h, const TaggedSchema& schema, void* u);
void write_tagged(Writer& w, const TaggedSchema& schema, const void* u);
Result<void> read_untagged(Source& s, const Head& h, const UntaggedSchema& schema, void* u);
Result<std::size_t> read_enum(Source& s, const Head& h, const EnumSchema& schema);
// Attaches the text position to an error found above the reader; checks the end of the text.
Error at_position(const TextSource& source, Error error);

// ---- Codecs --------------------------------------------------------------------------------

namespace detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class T, class C, class A> struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
concept HasSchema = requires { json_schema(Tag<T>{}); };

template <class T> constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class T>
Result<void> read_integer(const Head& h, T& out, std::string_view name) {
  if (h.token == Token::unsigned_int) {
    if (h.u64 > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(h, name);
    out = static_cast<T>(h.u64);
    return {};
  }
  if (h.token == Token::negative) {
    if constexpr (std::is_signed_v<T>) {
      if (h.i64 >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        out = static_cast<T>(h.i64);
        return {};
      }
    }
    return invalid_value(h, name);
  }
  return invalid_type(h, name);
}

Result<double> read_number(const Head& h, std::string_view name);
// A double narrowed to float by rounding to nearest; beyond the float range it becomes an
// infinity (no undefined conversion).
float narrow_to_float(double d);
Result<void> read_uuid(const Head& h, Uuid& out);
}  // namespace detail

template <class T>
bool is_empty_value(const T& v) {
  if constexpr (detail::IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (detail::IsVector<T>::value || detail::IsStringMap<T>::value ||
                       std::is_same_v<T, std::string>) {
    return v.empty();
  } else {
    return false;
  }
}

template <class T>
struct Codec {
  static Result<void> read(Source& s, const Head& h, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (h.token != Token::string) return invalid_type(h, "a string");
      out.assign(h.text);
      return {};
    } else if constexpr (std::is_same_v<T, bool>) {
      if (h.token != Token::boolean) return invalid_type(h, "a boolean");
      out = h.boolean;
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      return detail::read_integer(h, out, detail::int_name<T>());
    } else if constexpr (std::is_same_v<T, double>) {
      auto d = detail::read_number(h, "f64");
      if (!d) return std::unexpected(std::move(d.error()));
      out = *d;
      return {};
    } else if constexpr (std::is_same_v<T, float>) {
      auto d = detail::read_number(h, "f32");
      if (!d) return std::unexpected(std::move(d.error()));
      out = detail::narrow_to_float(*d);
      return {};
    } else if constexpr (std::is_same_v<T, Uuid>) {
      return detail::read_uuid(h, out);
    } else if constexpr (std::is_same_v<T, Value>) {
      auto v = read_value(s, h);
      if (!v) return std::unexpected(std::move(v.error()));
      out = std::move(*v);
      return {};
    } else if constexpr (detail::IsOptional<T>::value) {
      if (h.token == Token::null) {
        out.reset();
        return {};
      }
      return Codec<typename T::value_type>::read(s, h, out.emplace());
    } else if constexpr (detail::IsVector<T>::value) {
      if (h.token != Token::array) return invalid_type(h, "a sequence");
      for (;;) {
        auto more = s.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        auto eh = s.head();
        if (!eh) return std::unexpected(std::move(eh.error()));
        if (auto r = Codec<typename T::value_type>::read(s, *eh, out.emplace_back()); !r) return r;
      }
    } else if constexpr (detail::IsStringMap<T>::value) {
      if (h.token != Token::object) return invalid_type(h, "a map");
      std::string_view key;
      for (;;) {
        auto more = s.next_key(key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        std::string owned(key);
        auto vh = s.head();
        if (!vh) return std::unexpected(std::move(vh.error()));
        typename T::mapped_type v{};
        if (auto r = Codec<typename T::mapped_type>::read(s, *vh, v); !r) return r;
        out.insert_or_assign(std::move(owned), std::move(v));  // a repeated key keeps the last
      }
    } else if constexpr (detail::HasSchema<T>) {
      const auto& schema = json_schema(Tag<T>{});
      using S = std::remove_cvref_t<decltype(schema)>;
      if constexpr (std::is_same_v<S, RecordSchema>) {
        return read_record(s, h, schema, &out);
      } else if constexpr (std::is_same_v<S, TaggedSchema>) {
        return read_tagged(s, h, schema, &out);
      } else if constexpr (std::is_same_v<S, UntaggedSchema>) {
        return read_untagged(s, h, schema, &out);
      } else {
        static_assert(std::is_same_v<S, EnumSchema>, "json_schema must return a schema");
        auto i = read_enum(s, h, schema);
        if (!i) return std::unexpected(std::move(i.error()));
        out = static_cast<T>(*i);
        return {};
      }
    } else {
      static_assert(sizeof(T) == 0, "no JSON codec for this member type");
    }
  }

  static void write(Writer& w, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      w.string(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      w.boolean(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      w.integer(v);
    } else if constexpr (std::is_integral_v<T>) {
      w.unsigned_integer(v);
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
      w.number(v);
    } else if constexpr (std::is_same_v<T, Uuid>) {
      w.string(v.to_string());
    } else if constexpr (std::is_same_v<T, Value>) {
      w.value(v);
    } else if constexpr (detail::IsOptional<T>::value) {
      if (v) {
        Codec<typename T::value_type>::write(w, *v);
      } else {
        w.null();
      }
    } else if constexpr (detail::IsVector<T>::value) {
      w.begin_array();
      for (const auto& e : v) Codec<typename T::value_type>::write(w, e);
      w.end_array();
    } else if constexpr (detail::IsStringMap<T>::value) {
      w.begin_object();
      for (const auto& [k, e] : v) {
        w.key(k);
        Codec<typename T::mapped_type>::write(w, e);
      }
      w.end_object();
    } else if constexpr (detail::HasSchema<T>) {
      const auto& schema = json_schema(Tag<T>{});
      using S = std::remove_cvref_t<decltype(schema)>;
      if constexpr (std::is_same_v<S, RecordSchema>) {
        write_record(w, schema, &v);
      } else if constexpr (std::is_same_v<S, TaggedSchema>) {
        write_tagged(w, schema, &v);
      } else if constexpr (std::is_same_v<S, UntaggedSchema>) {
        schema.write(w, &v);
      } else {
        w.string(schema.names.at(static_cast<std::size_t>(v)));
      }
    } else {
      static_assert(sizeof(T) == 0, "no JSON codec for this member type");
    }
  }
};

// "usize" in messages for size members (std::size_t and std::uint64_t are one C++ type).
struct UsizeCodec {
  static Result<void> read(Source&, const Head& h, std::size_t& out) {
    return detail::read_integer(h, out, "usize");
  }
  static void write(Writer& w, std::size_t v) { w.unsigned_integer(v); }
};

// Unsigned 128-bit members, read from JSON text digits (beyond 64 bits too); a minus sign
// fails with "number out of range". Written in decimal.
struct U128Codec {
  static Result<void> read(Source&, const Head& h, unsigned __int128& out);
  static void write(Writer& w, unsigned __int128 v);
};

// ---- Declaration helpers -------------------------------------------------------------------

namespace detail {
template <class C, class F> C class_of(F C::*);
template <class C, class F> F type_of(F C::*);
}  // namespace detail
template <auto M> using MemberClass = decltype(detail::class_of(M));
template <auto M> using MemberType = decltype(detail::type_of(M));

template <auto M, class C = Codec<MemberType<M>>>
FieldInfo field(std::string_view key, FieldFlags flags = {}) {
  using R = MemberClass<M>;
  using F = MemberType<M>;
  FieldInfo f;
  f.key = key;
  f.flags = flags;
  f.optional = detail::IsOptional<F>::value;
  f.read = [](Source& s, const Head& h, void* rec) -> Result<void> {
    return C::read(s, h, static_cast<R*>(rec)->*M);
  };
  f.write = [](Writer& w, const void* rec) { C::write(w, static_cast<const R*>(rec)->*M); };
  f.is_empty = [](const void* rec) { return is_empty_value(static_cast<const R*>(rec)->*M); };
  return f;
}

template <auto M>
TaggedSchema tagged(std::string_view name, std::vector<std::string_view> tags, std::vector<bool> newtype = {}) {
  using U = MemberClass<M>;
  using V = MemberType<M>;
  TaggedSchema s;
  s.name = name;
  s.tags = std::move(tags);
  s.newtype = std::move(newtype);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (s.payloads.push_back(&json_schema(Tag<std::variant_alternative_t<I, V>>{})), ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  s.index = [](const void* u) { return (static_cast<const U*>(u)->*M).index(); };
  s.emplace = [](void* u, std::size_t i) -> void* {
    V& v = static_cast<U*>(u)->*M;
    void* out = nullptr;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((i == I ? (out = &v.template emplace<I>(), true) : false) || ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return out;
  };
  s.get = [](const void* u) -> const void* {
    return std::visit([](const auto& alt) -> const void* { return &alt; }, static_cast<const U*>(u)->*M);
  };
  return s;
}

template <auto M>
UntaggedSchema untagged(std::string_view name) {
  using U = MemberClass<M>;
  using V = MemberType<M>;
  UntaggedSchema s;
  s.name = name;
  s.count = std::variant_size_v<V>;
  s.read_alternative = [](std::size_t i, Source& src, const Head& h, void* u) -> Result<void> {
    V& v = static_cast<U*>(u)->*M;
    Result<void> r = data_error("no such alternative");
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((i == I ? (r = Codec<std::variant_alternative_t<I, V>>::read(src, h, v.template emplace<I>()), true)
               : false) || ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return r;
  };
  s.write = [](Writer& w, const void* u) {
    std::visit([&](const auto& alt) { Codec<std::remove_cvref_t<decltype(alt)>>::write(w, alt); },
               static_cast<const U*>(u)->*M);
  };
  return s;
}

inline EnumSchema enumeration(std::string_view name, std::vector<std::string_view> names) {
  return EnumSchema{name, std::move(names)};
}

// ---- Entry point definitions ---------------------------------------------------------------

template <class T>
Result<void> read(Source& source, const Head& head, T& out) {
  return Codec<T>::read(source, head, out);
}

template <class T>
Result<T> from_value(const Value& value) {
  ValueSource src(value);
  auto h = src.head();
  if (!h) return std::unexpected(std::move(h.error()));
  T out{};
  if (auto r = Codec<T>::read(src, *h, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

template <class T>
Result<T> from_argument(const Value& args, std::string_view key) {
  static const Value kNull;
  const Value* v = args.find(key);
  return from_value<T>(v != nullptr ? *v : kNull);
}

template <class T>
Result<T> from_text(std::string_view text) {
  TextSource src(text);
  auto h = src.head();
  if (!h) return std::unexpected(std::move(h.error()));
  T out{};
  if (auto r = Codec<T>::read(src, *h, out); !r) {
    return std::unexpected(at_position(src, std::move(r.error())));
  }
  if (auto r = src.finish(); !r) return std::unexpected(std::move(r.error()));
  return out;
}

template <class T>
void write(Writer& writer, const T& record) {
  Codec<T>::write(writer, record);
}

template <class T>
std::string to_text(const T& record, Layout layout) {
  Writer w(layout);
  Codec<T>::write(w, record);
  return w.take();
}

template <class T>
Value to_value(const T& record) {
  // Our own writer's output always parses; a failure here is a programming fault.
  return parse(to_text(record)).value();
}

}  // namespace avno::json
