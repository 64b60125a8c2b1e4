/*
 * Checks the JSON reader mainly through `parse`, comparing errors by their full text and values by
 * what `write` makes of them. Tables of inputs cover malformed text, number kinds, strings and
 * blanks, and further tests cover the nesting limit and the memory budget. The budget test
 * measures a finished value with held_bytes() and compares that with what the parser asked for.
 * The last test drives a TextSource by hand, in the order of calls the parser uses.
 */
#include "libs/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "libs/json/writer.h"

namespace avno::json {
namespace {

// Gives the error as text, position included. If the input is wrongly accepted, the "ok: " form
// shows in the failure what it was read as.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r ? "ok: " + write(*r) : r.error().text();
}

TEST(Parse, MalformedTextGivesOneMessageWithItsPosition) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Columns count bytes from 1, and an early end names the last byte present, so empty text gives
  // column 0. In "-0.5e309" the digits before the point are zero, yet the number must fail as too
  // large rather than read as zero.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"[1,\n 2,\n  x]", "expected value at line 3 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 1"},
      {"-0.5e309", "number out of range at line 1 column 1"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong '/'
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},                // no byte-order mark
      {"\f1", "expected value at line 1 column 1"},                           // form feed is no blank
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.input), c.expected) << c.input;
}

TEST(Parse, ObjectsKeepTheLastOfRepeatedKeysInByteOrder) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"\u00e9":4,"Z":5})");
  ASSERT_TRUE(v);
  // Keys sort by byte: Z is 0x5A, a is 0x61, and the escaped key starts with 0xC3, so it comes
  // last. The second "b" wins with 3.
  EXPECT_EQ(write(*v), "{\"Z\":5,\"a\":2,\"b\":3,\"\xc3\xa9\":4}");
}

TEST(Parse, NumbersKeepTheirKind) {
  struct Case {
    const char* input;
    Value::Kind kind;
    const char* written;
  };
  // The pairs stand on both sides of a limit: 18446744073709551615 is the last uint64 and
  // -9223372036854775808 the last int64; one step further becomes a double. The long last case has
  // a positive written exponent but so many zeros after the point that it must still read as zero,
  // not fail as too large.
  const Case cases[] = {
      {"0", Value::Kind::uint64, "0"},
      {"-1", Value::Kind::int64, "-1"},
      {"18446744073709551615", Value::Kind::uint64, "18446744073709551615"},
      {"-9223372036854775808", Value::Kind::int64, "-9223372036854775808"},
      {"-9223372036854775809", Value::Kind::float64, "-9223372036854775808.0"},
      {"18446744073709551616", Value::Kind::float64, "18446744073709551616.0"},
      {"1e300", Value::Kind::float64, "1e+300"},
      {"-0", Value::Kind::float64, "-0.0"},
      {"1.0", Value::Kind::float64, "1.0"},
      {"1E2", Value::Kind::float64, "100.0"},
      {"2.5e-3", Value::Kind::float64, "0.0025"},
      {"1e-400", Value::Kind::float64, "0.0"},
      {"-1e-400", Value::Kind::float64, "-0.0"},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001e10", Value::Kind::float64, "0.0"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.input);
    ASSERT_TRUE(v) << c.input;
    EXPECT_EQ(v->kind(), c.kind) << c.input;
    // The written form tells apart what the kind alone cannot, such as 0.0 and -0.0.
    EXPECT_EQ(write(*v), c.written) << c.input;
  }
}

TEST(Parse, StringsDecodeEscapesAndKeepUtf8) {
  // The raw literal hands the backslashes to the parser as they stand. The third string has no
  // escapes, so its multi-byte characters must come through unchanged.
  auto v = parse(R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20ac\ud83d\ude00", "plain é €"])");
  ASSERT_TRUE(v);
  const Array& a = v->as_array();
  EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(a[1].as_string(), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(a[2].as_string(), "plain \xc3\xa9 \xe2\x82\xac");
}

TEST(Parse, BlanksAroundAndInsideValues) {
  // Has blanks before and after the colon, the commas and the brackets, each of which is skipped
  // at a different place in the reader.
  auto v = parse(" \t\r\n{ \"a\" : [ 1 , true , null ] }\r\n ");
  ASSERT_TRUE(v);
  EXPECT_EQ(write(*v), R"({"a":[1,true,null]})");
}

TEST(Parse, NestingLimit) {
  for (const char open : {'[', '{'}) {
    // Builds `depth` containers around a single 1; the number itself does not count as a level.
    auto nest = [open](int depth) {
      std::string s;
      for (int i = 0; i < depth; ++i) s += open == '[' ? "[" : "{\"k\":";
      s += "1";
      for (int i = 0; i < depth; ++i) s += open == '[' ? "]" : "}";
      return s;
    };
    // 127 and 128 are the two sides of the limit, tried for arrays and objects alike.
    EXPECT_TRUE(parse(nest(127))) << open;
    auto r = parse(nest(128));
    ASSERT_FALSE(r) << open;
    EXPECT_EQ(r.error().code, ErrorCode::depth);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
  }
  // Far deeper input fails just the same, without exhausting the stack.
  EXPECT_EQ(parse(std::string(1000000, '[')).error().message, "recursion limit exceeded");
}

// The bytes `v` holds beyond its own slot: its vectors' room (an object's by its members, the
// least it can hold) and its strings' heap bytes.
std::size_t held_bytes(const Value& v) {
  // The same rule the parser charges by: nothing while the text fits inside the string, otherwise
  // the capacity and one byte for the terminator.
  const auto text_bytes = [](const std::string& s) { return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0; };
  if (v.is_string()) return text_bytes(v.as_string());
  std::size_t n = 0;
  if (v.is_array()) {
    n += v.as_array().capacity() * sizeof(Value);
    for (const auto& e : v.as_array()) n += held_bytes(e);
  } else if (v.is_object()) {
    // An object shows its size but not its room, so this may count less than was charged; the
    // upper bound in the budget test leaves space for that.
    n += v.as_object().size() * sizeof(Member);
    for (const auto& m : v.as_object()) n += text_bytes(m.key) + held_bytes(m.value);
  }
  return n;
}

// Puts a comma between items but none after the last, so the result is valid JSON when `open` and
// `close` match.
std::string repeated(std::string_view open, std::string_view item, std::size_t count, std::string_view close) {
  std::string s(open);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) s += ',';
    s += item;
  }
  return s += close;
}

// A value's budget is asked for what the value holds as it is read (small values hold many
// times their text), in steps; a refusal ends the parse, and no more is ever granted than allowed.
TEST(Parse, AValueBudgetIsAskedForWhatTheValueHolds) {
  // Each body stresses another part of the charge: slots of small elements, empty containers and
  // strings, an array inside objects, strings and keys on the heap, and one long string with and
  // without escapes.
  const std::string bodies[] = {
      repeated("[", "0", 100000, "]"),
      repeated("[", "[]", 50000, "]"),
      repeated("[", "\"\"", 50000, "]"),
      repeated(R"({"request":{"image_paths":[)", "\"\"", 50000, "]}}"),
      repeated("[", "\"a string too long to be kept inside itself\"", 20000, "]"),
      repeated("{", "\"z\":1,\"a key too long to be kept inside itself\":[0,0]", 1, "}"),
      "\"" + std::string(300000, 'x') + "\"",
      "\"" + repeated("", "\\u00e9", 50000, "") + "\"",
  };
  for (const auto& body : bodies) {
    const auto label = body.substr(0, 40);
    std::size_t granted = 0, asks = 0;
    // With a step of 1 each ask is exactly the shortfall, so `granted` ends equal to what the
    // parser spent. The other checks build on that number.
    const ValueBudget unbounded{[&](std::size_t more) { return ++asks, granted += more, true; }, 1};
    auto value = parse(body, unbounded);
    ASSERT_TRUE(value) << label;
    EXPECT_EQ(*value, *parse(body)) << label;
    EXPECT_GE(granted, sizeof(Value) + held_bytes(*value)) << label;
    // Twice is enough room because vectors grow by doubling. The object with two members, for
    // example, is charged for four slots while held_bytes counts two.
    EXPECT_LE(granted, 2 * (sizeof(Value) + held_bytes(*value))) << label;
    // In steps of 64 KiB: fewer asks, and never less than what was spent.
    std::size_t stepped = 0, stepped_asks = 0;
    const ValueBudget in_steps{[&](std::size_t more) { return ++stepped_asks, stepped += more, true; }, 64u << 10};
    ASSERT_TRUE(parse(body, in_steps)) << label;
    EXPECT_GE(stepped, granted) << label;
    // An ask is made only when spending passes the grant, and then adds one step or the shortfall,
    // so the total ends at most one step above what was spent.
    EXPECT_LT(stepped, granted + (64u << 10) + 1) << label;
    EXPECT_LE(stepped_asks, asks) << label;
    // Half of what it needs: refused, and never granted more than the half.
    std::size_t allowed = granted / 2, given = 0;
    // Compares with what is left, which cannot wrap because `given` never passes `allowed`. The
    // second half runs only if the request fits, so a refused request is not counted.
    const ValueBudget half{[&](std::size_t more) { return more <= allowed - given && (given += more, true); }, 1};
    auto refused = parse(body, half);
    ASSERT_FALSE(refused) << label;
    EXPECT_EQ(refused.error().code, ErrorCode::too_large) << label;
    EXPECT_EQ(refused.error().message, "the value needs more memory than it may use") << label;
    // Shows that the parse stopped at the refusal without having been given more than the limit.
    EXPECT_LE(given, allowed) << label;
  }
  // A small value asks once, for one step; malformed text still fails as malformed.
  std::size_t asks = 0;
  // Leaves the step at its default of 64 KiB, far more than this small value holds, so the first
  // ask covers all of it.
  const ValueBudget counted{[&](std::size_t) { return ++asks, true; }};
  EXPECT_TRUE(parse(R"({"messages":[{"role":"user","content":"hi"}]})", counted));
  // Must come before the malformed text is parsed, since that parse asks the same counter again.
  EXPECT_EQ(asks, 1u);
  EXPECT_EQ(parse("[1 2]", counted).error().text(), "expected `,` or `]` at line 1 column 4");
}

TEST(TextSource, PositionCountsLinesAndColumnsFromOne) {
  // The calls follow the parser: open the array, move to 1 and read it, pass the comma and blanks,
  // then read true.
  TextSource src("[1,\n  true]");
  ASSERT_TRUE(src.head());
  ASSERT_TRUE(src.next_element());
  ASSERT_TRUE(src.head());
  ASSERT_TRUE(src.next_element());
  ASSERT_TRUE(src.head());
  // Ten bytes have been read and the second line starts at index 4, so the column is 10 - 4 = 6,
  // the final e of true.
  EXPECT_EQ(src.position(), (std::pair<std::size_t, std::size_t>{2, 6}));
}

}  // namespace
}  // namespace avno::json
