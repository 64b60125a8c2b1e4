/*
 * Exercises the schema engine by reading small records from JSON, comparing the exact error text,
 * and writing the records back. Each sample type has a `json_schema` overload selected by
 * `Tag<T>`, and that schema drives both directions. Tables of `Case` rows go through `check_cases`
 * and `read_error`, which run the same input directly from text, through `parse` and `from_value`,
 * or both. The two routes must agree except where a parsed value has already lost information,
 * such as repeated keys and member order. Later tests cover nesting limits, round trips and a
 * codec used without a `Tag` overload.
 */
#include "libs/json/schema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace avno::json::test {

// A small family of records covering every schema feature.
struct FieldInput {
  std::string value;
  std::string key_b64;
};
// The function-local static is built on the first call and lives until program exit, so the
// returned reference stays valid. Neither field has a flag, so both are required: `{}` fails on
// `value`, the first one listed.
const RecordSchema& json_schema(Tag<FieldInput>) {
  static const RecordSchema s{.name = "FieldInput",
                              .fields = {field<&FieldInput::value>("value"),
                                         field<&FieldInput::key_b64>("keyB64")}};
  return s;
}

struct Numbers {
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::uint8_t u8 = 0;
  float f32 = 0;
  std::size_t size = 0;
};
// Every field is `defaulted`, so a test row can name just the one key it is about. `size` names
// its codec explicitly because `std::size_t` may be the same type as `std::uint64_t`, and then the
// type alone could not make errors say "usize" instead of "u64".
const RecordSchema& json_schema(Tag<Numbers>) {
  static const RecordSchema s{
      .name = "Numbers",
      .fields = {field<&Numbers::i64>("i64", defaulted), field<&Numbers::u64>("u64", defaulted),
                 field<&Numbers::i32>("i32", defaulted), field<&Numbers::u8>("u8", defaulted),
                 field<&Numbers::f32>("f32", defaulted),
                 field<&Numbers::size, UsizeCodec>("size", defaulted)}};
  return s;
}

struct WithOptional {
  std::string name;
  // An optional needs no `defaulted` flag: an absent key and an explicit null both leave it empty,
  // and an empty one is written as null.
  std::optional<std::string> note;
  // The initializer is the default: when the key is absent, reading leaves 10 here.
  std::uint32_t limit = 10;
  std::vector<std::string> tags;
};
const RecordSchema& json_schema(Tag<WithOptional>) {
  static const RecordSchema s{
      .name = "WithOptional",
      .fields = {field<&WithOptional::name>("name"), field<&WithOptional::note>("note"),
                 field<&WithOptional::limit>("limit", defaulted),
                 field<&WithOptional::tags>("tags", defaulted | omit_empty)}};
  return s;
}

struct Closed {
  std::optional<bool> a;
  std::optional<bool> b;
  std::optional<bool> c;
};
// With `closed` set, an unknown key is an error that lists the accepted names. The other records
// here skip unknown keys.
const RecordSchema& json_schema(Tag<Closed>) {
  static const RecordSchema s{.name = "Closed",
                              .fields = {field<&Closed::a>("a"), field<&Closed::b>("b"),
                                         field<&Closed::c>("c")},
                              .closed = true};
  return s;
}

struct Empty {};
// A closed record without fields has no names to list, so its refusal has a wording of its own.
const RecordSchema& json_schema(Tag<Empty>) {
  static const RecordSchema s{.name = "Empty", .fields = {}, .closed = true};
  return s;
}

struct Ids {
  Uuid id;
  std::vector<Uuid> more;
};
const RecordSchema& json_schema(Tag<Ids>) {
  static const RecordSchema s{.name = "Ids",
                              .fields = {field<&Ids::id>("id"), field<&Ids::more>("more", defaulted)}};
  return s;
}

struct Shape {
  struct Dot {};
  struct Circle {
    std::uint32_t r = 0;
  };
  std::variant<Dot, Circle> kind;
};
// Not closed, so a dot accepts and ignores extra members such as `"r"`.
const RecordSchema& json_schema(Tag<Shape::Dot>) {
  static const RecordSchema s{.name = "Shape::Dot"};
  return s;
}
const RecordSchema& json_schema(Tag<Shape::Circle>) {
  static const RecordSchema s{.name = "Shape::Circle", .fields = {field<&Shape::Circle::r>("r")}};
  return s;
}
// Names pair with the variant's alternatives by position: "dot" with `Dot`, "circle" with
// `Circle`. Reordering either list alone would make tags select the wrong type.
const TaggedSchema& json_schema(Tag<Shape>) {
  static const TaggedSchema s = tagged<&Shape::kind>("Shape", {"dot", "circle"});
  return s;
}

struct Scalar {
  std::variant<std::int64_t, std::string> value;
};
// No tag tells the alternatives apart, so the shape of the input decides: 7 is read as the integer
// and "7" as the string.
const UntaggedSchema& json_schema(Tag<Scalar>) {
  static const UntaggedSchema s = untagged<&Scalar::value>("Scalar");
  return s;
}

enum class Color { red, green, blue };
// Names follow the enumerators' order, so a new color has to go at the same place in both lists.
const EnumSchema& json_schema(Tag<Color>) {
  static const EnumSchema s = enumeration("Color", {"red", "green", "blue"});
  return s;
}

struct Everything {
  std::vector<Shape> shapes;
  std::map<std::string, Scalar> args;
  std::optional<Color> color;
  std::optional<WithOptional> inner;
};
const RecordSchema& json_schema(Tag<Everything>) {
  static const RecordSchema s{
      .name = "Everything",
      .fields = {field<&Everything::shapes>("shapes", defaulted),
                 field<&Everything::args>("args", defaulted), field<&Everything::color>("color"),
                 field<&Everything::inner>("inner")}};
  return s;
}

// Some rows hold for one route only. Text sees repeated keys, member order and syntax errors,
// while a parsed value has its keys sorted and unique.
enum class From { value, text, both };

struct Case {
  const char* input;
  From from;
  const char* expected;  // the error text (position stripped for text), or "" for success
};

// Reads `input` as T from a parsed value and/or from text; returns the error text or "".
template <class T>
std::string read_error(const char* input, bool from_text_source) {
  // Both routes return `message`, which carries no position, so one expected string can serve a
  // `From::both` row.
  if (from_text_source) {
    auto r = from_text<T>(input);
    return r ? "" : r.error().message;
  }
  auto v = parse(input);
  // The prefix keeps a syntax error in a value row from being mistaken for a schema error with the
  // same words.
  if (!v) return "parse: " + v.error().text();
  auto r = from_value<T>(*v);
  return r ? "" : r.error().message;
}

template <class T>
void check_cases(const std::vector<Case>& cases) {
  // The checks are non-fatal, so one failing row does not hide the rows after it. The streamed
  // suffix tells which route and input failed.
  for (const Case& c : cases) {
    if (c.from != From::text) {
      EXPECT_EQ(read_error<T>(c.input, false), c.expected) << "value: " << c.input;
    }
    if (c.from != From::value) {
      EXPECT_EQ(read_error<T>(c.input, true), c.expected) << "text: " << c.input;
    }
  }
}

TEST(RecordReading, FieldInputCases) {
  // Records also read from arrays, one element per field in declared order. Elements are checked
  // before the length, so `["a",5,"c"]` reports the 5 and not the third element. For a surplus
  // element the routes differ: a value knows its full length of 3, while text only sees that
  // something follows the second element.
  check_cases<FieldInput>({
      {R"({})", From::both, "missing field `value`"},
      {R"({"value":"a","keyB64":"k","other":{"deep":[1,2,{"x":null}]}})", From::both, ""},
      // Arguments are examined in key order (keyB64 sorts first), text in text order.
      {R"({"value":5,"keyB64":7})", From::value, "invalid type: integer `7`, expected a string"},
      {R"({"value":5,"keyB64":7})", From::text, "invalid type: integer `5`, expected a string"},
      {R"({"value":null,"keyB64":"k"})", From::both, "invalid type: null, expected a string"},
      {R"("a\"b")", From::both, R"(invalid type: string "a\"b", expected struct FieldInput)"},
      {R"(5)", From::both, "invalid type: integer `5`, expected struct FieldInput"},
      {R"([])", From::both, "invalid length 0, expected struct FieldInput with 2 elements"},
      {R"(["a"])", From::both, "invalid length 1, expected struct FieldInput with 2 elements"},
      {R"(["a","b"])", From::both, ""},
      {R"(["a","b","c"])", From::value, "invalid length 3, expected fewer elements in array"},
      {R"(["a","b","c"])", From::text, "trailing characters"},
      {R"(["a","b",])", From::text, "trailing comma"},
      {R"(["a",5,"c"])", From::both, "invalid type: integer `5`, expected a string"},
      // A repeated key: the parsed value kept the last one, text refuses it.
      {R"({"value":"a","value":"b","keyB64":"k"})", From::value, ""},
      {R"({"value":"a","value":"a","keyB64":"k"})", From::text, "duplicate field `value`"},
      {R"({"value":"a","keyB64":"k","x":[1,]})", From::text, "trailing comma"},
      {R"({"value":"a","keyB64":"k","x":[1,}})", From::text, "expected value"},
      {R"({"value":"a","keyB64":"k",})", From::text, "trailing comma"},
      {R"({"value":"a","keyB64":"k")", From::text, "EOF while parsing an object"},
      {R"({"value":"a","keyB64":"k"} x)", From::text, "trailing characters"},
      {"\t{ \"value\" :\r\n\"a\" , \"keyB64\":\"k\" }\n ", From::text, ""},
  });
}

TEST(RecordReading, DuplicateFromTextCarriesPosition) {
  auto r = from_text<FieldInput>(R"({"value":"a","value":"b","keyB64":"k"})");
  ASSERT_FALSE(r);
  // Column 20 is the closing quote of the second `"value"`: the first member fills columns 2 to
  // 12, the comma is column 13, and the repeated key spans 14 to 20. The error is thus raised at
  // the key, before its value is read.
  EXPECT_EQ(r.error().text(), "duplicate field `value` at line 1 column 20");
  auto v = parse(R"({"value":"a","value":"b","keyB64":"k"})");
  ASSERT_TRUE(v);
  // Parsing has already dropped the first "a", so the record reader never meets a duplicate.
  EXPECT_EQ(from_value<FieldInput>(*v)->value, "b");
}

TEST(RecordReading, IntegerWidthsAndFloats) {
  // "invalid value" means an integer outside the field's range, and "invalid type" means another
  // kind of token. A float is never taken for an integer, even when it is whole: `1e2` is refused
  // as `100.0`.
  check_cases<Numbers>({
      {R"({"i64":-1})", From::both, ""},
      {R"({"i64":9223372036854775807})", From::both, ""},
      {R"({"i64":-9223372036854775808})", From::both, ""},
      {R"({"i64":9223372036854775808})", From::both,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"i64":1.0})", From::both, "invalid type: floating point `1.0`, expected i64"},
      {R"({"i64":"1"})", From::both, R"(invalid type: string "1", expected i64)"},
      {R"({"u64":18446744073709551615})", From::both, ""},
      {R"({"i64":18446744073709551615})", From::both,
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"u64":-1})", From::both, "invalid value: integer `-1`, expected u64"},
      {R"({"u64":5.0})", From::both, "invalid type: floating point `5.0`, expected u64"},
      {R"({"u64":1e2})", From::both, "invalid type: floating point `100.0`, expected u64"},
      // Beyond 64 bits a number is a float.
      {R"({"u64":18446744073709551616})", From::both,
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"i32":2147483648})", From::both, "invalid value: integer `2147483648`, expected i32"},
      {R"({"i32":-2147483649})", From::both, "invalid value: integer `-2147483649`, expected i32"},
      {R"({"u8":255})", From::both, ""},
      {R"({"u8":256})", From::both, "invalid value: integer `256`, expected u8"},
      {R"({"size":-1})", From::both, "invalid value: integer `-1`, expected usize"},
      {R"({"f32":true})", From::both, "invalid type: boolean `true`, expected f32"},
      {R"({"f32":[]})", From::both, "invalid type: sequence, expected f32"},
      {R"({"f32":{}})", From::both, "invalid type: map, expected f32"},
  });
  // Floats narrow without an error: 1e300 becomes infinity and -1e-300 becomes zero, where the
  // comparison with 0.0f also accepts negative zero. An integer such as 3 is accepted for a float
  // field.
  auto n = from_text<Numbers>(R"({"f32":1e300,"i32":-7})");
  ASSERT_TRUE(n);
  EXPECT_TRUE(std::isinf(n->f32));
  EXPECT_EQ(n->i32, -7);
  EXPECT_EQ(from_text<Numbers>(R"({"f32":3})")->f32, 3.0f);
  EXPECT_EQ(from_text<Numbers>(R"({"f32":-1e-300})")->f32, 0.0f);
}

TEST(RecordReading, FloatNarrowingIsDefinedEverywhere) {
  // This input lies slightly above the largest float but below the midpoint to the next step, so
  // it rounds down to the maximum. The next line uses that midpoint, 0x1.ffffffp127, which goes to
  // infinity. A plain cast of a double beyond float's range is undefined in C++, hence the helper.
  EXPECT_EQ(detail::narrow_to_float(3.40282350e38), std::numeric_limits<float>::max());
  EXPECT_TRUE(std::isinf(detail::narrow_to_float(0x1.ffffffp127)));
  EXPECT_TRUE(std::isinf(detail::narrow_to_float(-1e39)));
  EXPECT_LT(detail::narrow_to_float(-1e39), 0);
  EXPECT_TRUE(std::isnan(detail::narrow_to_float(std::nan(""))));
}

TEST(RecordReading, OptionalsDefaultsAndOmission) {
  // Defaults apply to the object form only. In the array form all four positions must be present,
  // so `["n"]` fails although `{"name":"n"}` succeeds.
  check_cases<WithOptional>({
      {R"({"name":"n"})", From::both, ""},
      {R"({"name":"n","note":null})", From::both, ""},
      {R"(["n",null])", From::both, ""},
      {R"(["n"])", From::both, "invalid length 1, expected struct WithOptional with 4 elements"},
      {R"(["n",null,3,["t"]])", From::both, ""},
      {R"(["n",null,3,["t"],1])", From::value, "invalid length 5, expected fewer elements in array"},
      {R"({"name":"n","tags":"x"})", From::both, R"(invalid type: string "x", expected a sequence)"},
      {R"({"name":"n","tags":[1]})", From::both, "invalid type: integer `1`, expected a string"},
  });
  auto r = from_text<WithOptional>(R"({"name":"n"})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->limit, 10u);
  // The two kinds of absence are written differently: the empty `note` appears as null, while the
  // empty `tags` disappears because of `omit_empty`. Once `tags` has an element, it is written
  // again.
  EXPECT_EQ(to_text(*r), R"({"name":"n","note":null,"limit":10})");
  r->tags = {"a"};
  r->note = "x\ny";
  EXPECT_EQ(to_text(*r), R"({"name":"n","note":"x\ny","limit":10,"tags":["a"]})");
}

TEST(RecordReading, ClosedRecordsRefuseUnknownKeys) {
  check_cases<Closed>({
      {R"({"a":true})", From::both, ""},
      {R"({"note":1})", From::both, "unknown field `note`, expected one of `a`, `b`, `c`"},
  });
  check_cases<Empty>({
      {R"({})", From::both, ""},
      {R"({"x":1})", From::both, "unknown field `x`, there are no fields"},
  });
}

TEST(RecordReading, Uuids) {
  // Hyphenated, plain, braced and URN spellings are accepted in either letter case. Positions in
  // the errors count from zero, so the bad last character of a 36-character string is found at 35.
  check_cases<Ids>({
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", From::both, ""},
      {R"({"id":"67E5504410B1426F9247BB680E5FE0C8"})", From::both, ""},
      {R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})", From::both, ""},
      {R"({"id":"URN:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})", From::both, ""},
      {R"({"id":7})", From::both, "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"id":"abc"})", From::both, "UUID parsing failed: invalid length: found 3"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0cx"})", From::both,
       "UUID parsing failed: invalid character: found `x` at 35"},
  });
  auto r = from_text<Ids>(R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","more":[]})");
  ASSERT_TRUE(r);
  // Output is normalized to lowercase with hyphens, whatever spelling was read. `more` is written
  // although it is empty, since it lacks `omit_empty`.
  EXPECT_EQ(to_text(*r), R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","more":[]})");
}

TEST(RecordReading, TaggedUnions) {
  // The tag may come after the members it governs, as in `{"r":5,"type":"circle"}`, so those
  // members have to be held until the variant is known. Repeated keys must survive that buffering
  // for text to report them. In the array form the tag is the first element and lengths count only
  // what follows, so `["circle",3,4]` has length 2.
  check_cases<Shape>({
      {R"({"type":"dot"})", From::both, ""},
      {R"({"type":"dot","r":"ignored"})", From::both, ""},
      {R"({"r":5,"type":"circle"})", From::both, ""},
      {R"({"type":"circle"})", From::both, "missing field `r`"},
      {R"({"type":"circle","r":-1})", From::both, "invalid value: integer `-1`, expected u32"},
      {R"({"type":"square"})", From::both, "unknown variant `square`, expected `dot` or `circle`"},
      {R"({"type":5})", From::both, "invalid type: integer `5`, expected variant identifier"},
      {R"({"r":5})", From::both, "missing field `type`"},
      {R"({"type":"dot","type":"dot"})", From::text, "duplicate field `type`"},
      {R"({"type":"circle","r":1,"r":2})", From::text, "duplicate field `r`"},
      {R"([])", From::both, "missing field `type`"},
      {R"(["circle",3])", From::both, ""},
      {R"(["circle"])", From::both,
       "invalid length 0, expected struct variant Shape::Circle with 1 element"},
      {R"(["circle",3,4])", From::both, "invalid length 2, expected 1 element in sequence"},
      {R"("dot")", From::both, R"(invalid type: string "dot", expected internally tagged enum Shape)"},
  });
  auto a = from_text<Shape>(R"({"r":5,"type":"circle"})");
  ASSERT_TRUE(a);
  // The tag is written first, even though it was read last.
  EXPECT_EQ(to_text(*a), R"({"type":"circle","r":5})");
  EXPECT_EQ(to_text(Shape{Shape::Dot{}}), R"({"type":"dot"})");
}

TEST(RecordReading, UntaggedUnionsEnumsAndMaps) {
  // When no alternative of an untagged union fits, one general message replaces the separate
  // reasons. 18446744073709551615 is an integer but does not fit int64, so it matches neither
  // alternative.
  check_cases<Everything>({
      {R"({"args":{"b":1,"a":"x"}})", From::both, ""},
      {R"({"args":{"a":2.5}})", From::both, "data did not match any variant of untagged enum Scalar"},
      {R"({"args":{"a":true}})", From::both, "data did not match any variant of untagged enum Scalar"},
      {R"({"args":{"a":18446744073709551615}})", From::both,
       "data did not match any variant of untagged enum Scalar"},
      {R"({"color":"green"})", From::both, ""},
      {R"({"color":{"blue":null}})", From::both, ""},
      {R"({"color":"pink"})", From::both, "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {R"({"color":1})", From::both, "invalid type: integer `1`, expected string or map"},
      {R"({"inner":{}})", From::both, "missing field `name`"},
      {R"({"shapes":[{"type":"dot"},{"type":"circle","r":"x"}]})", From::both,
       R"(invalid type: string "x", expected u32)"},
  });
  // Repeated map keys are allowed even from text, unlike repeated record fields, and the last one
  // wins: `b` goes from 1 to "7". The output is sorted because `std::map` orders its keys.
  auto e = from_text<Everything>(R"({"args":{"b":1,"a":"x","b":"7"},"color":"blue"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(to_text(*e), R"({"shapes":[],"args":{"a":"x","b":"7"},"color":"blue","inner":null})");
  auto f = from_text<Everything>(R"({"args":{"n":7,"s":"7"}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(to_text(f->args), R"({"n":7,"s":"7"})");
}

TEST(RecordReading, ErrorsInsideNestedRecordsReadTheSame) {
  // Nesting adds no path or prefix: the message is the same as for the inner record read alone.
  EXPECT_EQ(read_error<Everything>(R"({"inner":{"name":1}})", false),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_error<std::vector<FieldInput>>(R"([{"value":"a","keyB64":"b"},{}])", true),
            "missing field `value`");
}

// A depth of 2 gives `[[]]`. The depth must not be negative, as it is converted to an unsigned
// length.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RecordReading, DepthLimitHoldsForTextAndValues) {
  EXPECT_TRUE(from_text<Value>(nested_arrays(127)));
  EXPECT_EQ(read_error<Value>(nested_arrays(128).c_str(), true), "recursion limit exceeded");
  // A value deeper than the reader would build is refused by the value walk too.
  Value deep = Array{};
  // The empty array is level 1 and each of the 127 rounds wraps it once more, which gives exactly
  // the refused 128 levels.
  for (int i = 0; i < 127; ++i) deep = Array{deep};
  auto r = from_value<Value>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // An unknown key's deep value is checked too.
  const std::string skipped = R"({"value":"a","keyB64":"k","x":)" + nested_arrays(127) + "}";
  // The enclosing object takes one level, so 127 arrays inside it reach 128 although the same
  // arrays pass on their own.
  EXPECT_EQ(read_error<FieldInput>(skipped.c_str(), true), "recursion limit exceeded");
}

TEST(RecordWriting, RoundTripsThroughTextAndValue) {
  Everything e;
  e.shapes = {Shape{Shape::Circle{7}}, Shape{Shape::Dot{}}};
  // The keys are given out of order to show the sorting. The string mixes characters that need
  // escaping with a slash, which must be written as it is.
  e.args = {{"z", Scalar{std::int64_t{-3}}}, {"a", Scalar{std::string("q\"\\/\x01")}}};
  e.color = Color::red;
  e.inner = WithOptional{"n", "note", 3, {"x", "y"}};
  const std::string compact = to_text(e);
  EXPECT_EQ(compact,
            R"({"shapes":[{"type":"circle","r":7},{"type":"dot"}],"args":{"a":"q\"\\/\u0001",)"
            R"("z":-3},"color":"red","inner":{"name":"n","note":"note","limit":3,"tags":["x","y"]}})");
  auto back = from_text<Everything>(compact);
  ASSERT_TRUE(back) << back.error().text();
  // The records define no equality, so the compact text stands in for it: two records count as
  // equal when they write the same text.
  EXPECT_EQ(to_text(*back), compact);
  auto pretty = to_text(e, Layout::pretty);
  auto again = from_text<Everything>(pretty);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(to_text(*again), compact);
  // A generic value sorts its keys, yet the final text matches because the writer follows the
  // schema's field order.
  auto via_value = from_value<Everything>(to_value(e));
  ASSERT_TRUE(via_value) << via_value.error().text();
  EXPECT_EQ(to_text(*via_value), compact);
}

TEST(RecordWriting, U128) {
  struct Stamp {
    unsigned __int128 ns = 0;
  };
  // `Stamp` has no `Tag` overload, so the schema is passed by hand to `read_record` and
  // `write_record`, with untyped pointers to the record.
  static const RecordSchema schema{.name = "Stamp", .fields = {field<&Stamp::ns, U128Codec>("ns")}};
  auto read = [](const char* text) -> std::string {
    TextSource src(text);
    // `read_record` continues a value that is already started, so `head()` has to come first.
    auto h = src.head();
    Stamp s;
    auto r = read_record(src, *h, schema, &s);
    if (!r) return r.error().message;
    Writer w;
    write_record(w, schema, &s);
    return w.take();
  };
  // This is 2^128 - 1, the largest value, and the next row is one more. The reader delivers
  // integers beyond 64 bits as doubles, which cannot hold 39 digits, so an exact result depends on
  // the number's source text.
  EXPECT_EQ(read(R"({"ns":340282366920938463463374607431768211455})"),
            R"({"ns":340282366920938463463374607431768211455})");
  EXPECT_EQ(read(R"({"ns":340282366920938463463374607431768211456})"), "number out of range");
  EXPECT_EQ(read(R"({"ns":-1})"), "number out of range");
  EXPECT_EQ(read(R"({"ns":12})"), R"({"ns":12})");
  EXPECT_EQ(read(R"({"ns":1.5})"), "invalid type: floating point `1.5`, expected u128");
}

}  // namespace avno::json::test
