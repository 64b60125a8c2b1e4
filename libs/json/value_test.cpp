/*
 * Pins the rules callers depend on: unique keys in byte order, the last duplicate winning, and the
 * integer kind following the sign.
 */
#include "libs/json/value.h"

#include <gtest/gtest.h>

namespace avno::json {
namespace {

TEST(Object, KeepsOneValuePerKeyInByteOrder) {
  Object o;
  o.set("name", "x");
  o.set("message", "y");
  o.set("\xc3\xa9", 1);  // bytes above 0x7f sort after ASCII
  o.set("Name", 2);
  o.set("name", "z");  // replaces
  std::vector<std::string> keys;
  // "Name" comes before "message" because 'N' is 0x4E and 'm' is 0x6D.
  for (const Member& m : o) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "message", "name", "\xc3\xa9"}));
  EXPECT_EQ(o.find("name")->as_string(), "z");
  EXPECT_EQ(o.find("missing"), nullptr);
  EXPECT_TRUE(o.erase("Name"));
  EXPECT_FALSE(o.erase("Name"));
  EXPECT_EQ(o.size(), 3u);
}

TEST(Object, FromUnsortedKeepsTheLastDuplicate) {
  Object o = Object::from_unsorted({{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}, {"c", 5}});
  EXPECT_EQ(o, (Object{{"a", 4}, {"b", 3}, {"c", 5}}));
}

TEST(Value, IntegersKeepTheReadersKinds) {
  EXPECT_EQ(Value(-1).kind(), Value::Kind::int64);
  EXPECT_EQ(Value(1).kind(), Value::Kind::uint64);
  // Both hold uint64, as 7 is not negative; values of different kinds would compare unequal even
  // with the same number.
  EXPECT_EQ(Value(std::int64_t{7}), Value(std::uint64_t{7}));
  EXPECT_EQ(Value(Object{{"k", Array{1, "a"}}}).find("k")->as_array()[1].as_string(), "a");
  EXPECT_EQ(Value(5).find("k"), nullptr);
}

}  // namespace
}  // namespace avno::json
