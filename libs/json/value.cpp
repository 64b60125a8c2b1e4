/*
 * Keeps the members of an object sorted by key, so that lookup, replacement and removal share one
 * kind of binary search. set and erase preserve the order one member at a time, while
 * from_unsorted sorts a whole list once, which suits building a large object. The searches rely on
 * that order, and on each key being present once.
 */
#include "libs/json/value.h"

#include <algorithm>

#include "libs/json/error.h"

namespace avno::json {

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {
// std::string compares through char_traits<char>, which orders bytes as unsigned values.
bool key_less(const Member& m, std::string_view key) { return std::string_view(m.key) < key; }
}  // namespace

Object::Object(std::initializer_list<Member> members)
    : Object(from_unsorted(std::vector<Member>(members))) {}

// The returned reference points into the vector, so a later insert or erase can leave it dangling.
Value& Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  return members_.insert(it, Member{std::move(key), std::move(value)})->value;
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) {
  // as_const picks the const overload; without it this function would call itself.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

Object Object::from_unsorted(std::vector<Member> members) {
  Object out;
  bool sorted_unique = true;
  for (std::size_t i = 1; i < members.size() && sorted_unique; ++i) {
    // Strictly less, so equal neighbours also send the list to the sort below.
    sorted_unique = members[i - 1].key < members[i].key;
  }
  if (!sorted_unique) {
    // Stable, so equal keys keep their source order and the last one is kept below.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    std::vector<Member> unique;
    unique.reserve(members.size());
    for (auto& m : members) {
      if (!unique.empty() && unique.back().key == m.key) {
        // For example b=1, a=2, b=3 sorts to a=2, b=1, b=3, and here the 3 overwrites the 1.
        unique.back().value = std::move(m.value);
      } else {
        unique.push_back(std::move(m));
      }
    }
    members = std::move(unique);
  }
  out.members_ = std::move(members);
  return out;
}

// Both lists are sorted with unique keys, so the order of insertion does not affect the result.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value::Value(long long i) {
  if (i < 0) {
    data_ = static_cast<std::int64_t>(i);
  } else {
    data_ = static_cast<std::uint64_t>(i);
  }
}

const Value* Value::find(std::string_view key) const {
  return is_object() ? as_object().find(key) : nullptr;
}

}  // namespace avno::json
