/*
 * Describes the tool records to the JSON library, one schema per type. Each json_schema overload
 * builds its schema as a function-local static, so it is initialised once, on the first call, and
 * the returned reference stays valid for later callers. The order of the fields is part of the
 * format, because the array form fills them by position.
 */
#include "assistant/records/tool_records.h"

namespace avno::records {

using json::field;

const json::TaggedSchema& json_schema(json::Tag<ParameterKind>) {
  // The names pair by position with the alternatives of the variant, so both must keep the same
  // order.
  static const json::TaggedSchema schema =
      json::tagged<&ParameterKind::kind>("ParameterKind", {"text", "quote", "choice", "integer"});
  return schema;
}

// With no fields listed, members beside the tag are skipped: {"type":"text","values":["a"]} reads
// as Text.
const json::RecordSchema& json_schema(json::Tag<ParameterKind::Text>) {
  static const json::RecordSchema schema{.name = "ParameterKind::Text"};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ParameterKind::Quote>) {
  static const json::RecordSchema schema{.name = "ParameterKind::Quote"};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ParameterKind::Choice>) {
  static const json::RecordSchema schema{
      .name = "ParameterKind::Choice",
      .fields = {field<&ParameterKind::Choice::values>("values")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ParameterKind::Integer>) {
  static const json::RecordSchema schema{
      .name = "ParameterKind::Integer", .fields = {field<&ParameterKind::Integer::max>("max")}};
  return schema;
}

// The JSON type alone picks the alternative: 7 becomes an integer, "7" a string, and 3.0 fits
// neither.
const json::UntaggedSchema& json_schema(json::Tag<ToolValue>) {
  static const json::UntaggedSchema schema = json::untagged<&ToolValue::value>("ToolValue");
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ToolCall>) {
  static const json::RecordSchema schema{
      .name = "ToolCall",
      .fields = {field<&ToolCall::name>("name"),
                 field<&ToolCall::arguments>("arguments", json::defaulted)}};
  return schema;
}

// The struct gives required a default, but the schema does not, so JSON that leaves it out is
// refused.
const json::RecordSchema& json_schema(json::Tag<ToolParameter>) {
  static const json::RecordSchema schema{
      .name = "ToolParameter",
      .fields = {field<&ToolParameter::name>("name"), field<&ToolParameter::description>("description"),
                 field<&ToolParameter::kind>("kind"), field<&ToolParameter::required>("required")}};
  return schema;
}

// A tool that takes no parameters still has to carry an empty list.
const json::RecordSchema& json_schema(json::Tag<ToolSpec>) {
  static const json::RecordSchema schema{
      .name = "ToolSpec",
      .fields = {field<&ToolSpec::name>("name"), field<&ToolSpec::description>("description"),
                 field<&ToolSpec::parameters>("parameters")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ToolExample>) {
  static const json::RecordSchema schema{
      .name = "ToolExample",
      .fields = {field<&ToolExample::user>("user"), field<&ToolExample::calls>("calls", json::defaulted),
                 field<&ToolExample::reply>("reply", json::defaulted)}};
  return schema;
}

// Missing array elements are judged in this order: [[]] fills tools, passes the two defaulted
// members and fails at max_calls, hence "invalid length 3".
const json::RecordSchema& json_schema(json::Tag<ToolRequest>) {
  // "allowed" is optional and, in the array form, may be left out like the defaulted members.
  static const json::RecordSchema schema{
      .name = "ToolRequest",
      .fields = {field<&ToolRequest::tools>("tools"), field<&ToolRequest::allowed>("allowed", json::defaulted),
                 field<&ToolRequest::quote_source>("quote_source", json::defaulted),
                 field<&ToolRequest::max_calls>("max_calls"),
                 field<&ToolRequest::min_call_probability>("min_call_probability"),
                 field<&ToolRequest::examples>("examples", json::defaulted)}};
  return schema;
}

}  // namespace avno::records
