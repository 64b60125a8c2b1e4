#pragma once
// Tool-call records: what kind of value a tool parameter takes, and the calls the model made.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "libs/json/schema.h"

namespace avno::records {

// The "kind" of an offered tool parameter; a tagged union read from the request:
// {"type":"text"}, {"type":"quote"}, {"type":"choice","values":[...]}, {"type":"integer","max":N},
// or the array form ["choice", [...]].
struct ParameterKind {
  struct Text {};
  struct Quote {};
  struct Choice {
    std::vector<std::string> values;
  };
  struct Integer {
    std::uint32_t max = 0;
  };
  std::variant<Text, Quote, Choice, Integer> kind;
};

// One argument value of a call: a JSON integer (signed 64-bit) or a JSON string, unmarked.
// 7 and "7" stay different; any other JSON fails with
// "data did not match any variant of untagged enum ToolValue".
struct ToolValue {
  std::variant<std::int64_t, std::string> value;
  friend bool operator==(const ToolValue&, const ToolValue&) = default;
};

// A call the model made. "arguments" may be left out (no arguments); a repeated parameter
// name keeps its last value; arguments are written in ascending byte order of their names.
struct ToolCall {
  std::string name;
  std::map<std::string, ToolValue> arguments;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

const json::TaggedSchema& json_schema(json::Tag<ParameterKind>);
const json::RecordSchema& json_schema(json::Tag<ParameterKind::Text>);
const json::RecordSchema& json_schema(json::Tag<ParameterKind::Quote>);
const json::RecordSchema& json_schema(json::Tag<ParameterKind::Choice>);
const json::RecordSchema& json_schema(json::Tag<ParameterKind::Integer>);
const json::UntaggedSchema& json_schema(json::Tag<ToolValue>);
const json::RecordSchema& json_schema(json::Tag<ToolCall>);

}  // namespace avno::records
