#pragma once
// The generic JSON value: what the command bridge hands to a command as its arguments.
//
// Start here for the JSON layer: value.h (this value), reader.h (JSON text -> value, and the
// pull reader the schema engine reads text with), writer.h (value or record -> text),
// schema.h (declared records read from a value or from text, and written back).
//
// An object holds exactly one value per key, its keys in ascending byte order; setting a key
// that is already present replaces its value (so a parsed object keeps the last duplicate).
// Values are plain data: not synchronised, safe to share between threads when not mutated.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace avno::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// Sorted, unique-key member list (a flat vector: fast to build, to search and to walk).
class Object {
 public:
  Object() = default;
  Object(std::initializer_list<Member> members);  // later duplicates win

  // Inserts or replaces; returns the stored value.
  Value& set(std::string key, Value value);
  // The value under `key`, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool erase(std::string_view key);

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  std::span<const Member> members() const { return members_; }
  auto begin() const { return members_.begin(); }
  auto end() const { return members_.end(); }

  // Takes members in any order with duplicates; keeps the last value of each key and sorts.
  static Object from_unsorted(std::vector<Member> members);

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, int64, uint64, float64, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  // Integers: negative ones are held as int64, others as uint64 (as the reader does).
  Value(int i) : Value(static_cast<long long>(i)) {}
  Value(long i) : Value(static_cast<long long>(i)) {}
  Value(long long i);
  Value(unsigned u) : data_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long u) : data_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long long u) : data_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_object() const { return kind() == Kind::object; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_string() const { return kind() == Kind::string; }

  // Accessors; calling the wrong one is a programming fault (std::bad_variant_access).
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int64() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_uint64() const { return std::get<std::uint64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Object member lookup; nullptr when this is no object or the key is absent.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

}  // namespace avno::json
