/*
 * Compares the written text with literals, and in the string, number and layout tests also reads
 * it back with parse, so that output which matches its literal but does not parse fails as well.
 * The integer test compares text only. The reader therefore takes part here, and a change in it
 * can fail these tests too.
 */
#include "libs/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "libs/json/reader.h"

namespace avno::json {
namespace {

TEST(Writer, EscapesStrings) {
  struct Case {
    std::string input;
    const char* expected;
  };
  // The row with zero bytes passes its length, since a string built from a bare literal would end
  // at the first zero. "\xff" and "b" are separate literals so that b is not read as another hex
  // digit.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // Invalid UTF-8 never reaches the output.
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    Writer w;
    w.string(c.input);
    EXPECT_EQ(w.text(), c.expected);
    EXPECT_TRUE(parse(w.text())) << w.text();
  }
}

TEST(Writer, NumbersInShortestForm) {
  struct Case {
    double d;
    bool as_float;
    const char* expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {2.0, false, "2.0"},
      {0.5, false, "0.5"},
      {-0.0, false, "-0.0"},
      {42.5, false, "42.5"},
      {12.0, false, "12.0"},
      {0.1, false, "0.1"},
      {1e20, false, "1e+20"},
      {1e-7, false, "1e-07"},
      {std::nan(""), false, "null"},
      {inf, false, "null"},
      {-inf, false, "null"},
      {0.1, true, "0.1"},
      {0.5, true, "0.5"},
      {1.0, true, "1.0"},
      {3.4028234663852886e38, true, "3.4028235e+38"},
      {std::nan(""), true, "null"},
  };
  for (const Case& c : cases) {
    Writer w;
    if (c.as_float) {
      w.number(static_cast<float>(c.d));
    } else {
      w.number(c.d);
    }
    EXPECT_EQ(w.text(), c.expected) << c.d;
    auto back = parse(w.text());
    ASSERT_TRUE(back) << w.text();
    // NaN and the infinities were written as null, which leaves no number to compare.
    if (back->kind() == Value::Kind::float64) {
      if (c.as_float) {
        EXPECT_EQ(static_cast<float>(back->as_double()), static_cast<float>(c.d));
      } else {
        // -0.0 equals 0.0 in this comparison, so its sign is checked by the text alone.
        EXPECT_EQ(back->as_double(), c.d);
      }
    }
  }
}

TEST(Writer, Integers) {
  Writer w;
  w.begin_array();
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.integer(-5);
  w.unsigned_integer(0);
  w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.end_array();
  EXPECT_EQ(w.text(), "[-9223372036854775808,-5,0,18446744073709551615]");
}

TEST(Writer, CompactAndPrettyLayouts) {
  // The keys are given as b, a, c and must come out as a, b, c in both layouts.
  const Value v = Object{{"b", Array{1, Array{}, Object{}}}, {"a", Object{{"k", "v"}}}, {"c", nullptr}};
  EXPECT_EQ(write(v), R"({"a":{"k":"v"},"b":[1,[],{}],"c":null})");
  EXPECT_EQ(write(v, Layout::pretty),
            "{\n"
            "  \"a\": {\n"
            "    \"k\": \"v\"\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": null\n"
            "}");
  EXPECT_EQ(write(Array{}, Layout::pretty), "[]");
  // Equality covers the kind of each value, so the 1 must come back as uint64.
  EXPECT_EQ(*parse(write(v, Layout::pretty)), v);
}

}  // namespace
}  // namespace avno::json
