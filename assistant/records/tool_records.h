#pragma once
// Tool records: the tools a chat request offers (`ToolRequest` with its `ToolSpec`s,
// `ToolParameter`s and `ToolExample`s, read only), the kind of value a parameter takes, and the
// calls the model made (`ToolCall`, read and written). Reading checks shapes and types only;
// names, probability range and choices are checked by the engine before a generation starts.

#include <cstdint>
#include <map>
#include <optional>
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

// One parameter of a tool.
struct ToolParameter {
  std::string name;
  std::string description;
  ParameterKind kind;
  bool required = false;
};

// One tool declared to the model.
struct ToolSpec {
  std::string name;
  std::string description;
  std::vector<ToolParameter> parameters;
};

// A worked example placed in the tool prompt; "calls" and "reply" may be left out.
struct ToolExample {
  std::string user;
  std::vector<ToolCall> calls;
  std::string reply;
};

// The tool part of one generation request. "allowed" absent: every declared tool may be
// called; present and empty: none may. In the array form "allowed", "quote_source" and
// "examples" may be left out where the array ends before them.
struct ToolRequest {
  std::vector<ToolSpec> tools;
  std::optional<std::vector<std::string>> allowed;
  std::string quote_source;
  std::uint8_t max_calls = 0;
  float min_call_probability = 0.0f;
  std::vector<ToolExample> examples;
};

const json::TaggedSchema& json_schema(json::Tag<ParameterKind>);
const json::RecordSchema& json_schema(json::Tag<ParameterKind::Text>);
const json::RecordSchema& json_schema(json::Tag<ParameterKind::Quote>);
const json::RecordSchema& json_schema(json::Tag<ParameterKind::Choice>);
const json::RecordSchema& json_schema(json::Tag<ParameterKind::Integer>);
const json::UntaggedSchema& json_schema(json::Tag<ToolValue>);
const json::RecordSchema& json_schema(json::Tag<ToolCall>);
const json::RecordSchema& json_schema(json::Tag<ToolParameter>);
const json::RecordSchema& json_schema(json::Tag<ToolSpec>);
const json::RecordSchema& json_schema(json::Tag<ToolExample>);
const json::RecordSchema& json_schema(json::Tag<ToolRequest>);

}  // namespace avno::records
