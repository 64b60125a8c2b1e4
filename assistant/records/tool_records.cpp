#include "assistant/records/tool_records.h"

namespace avno::records {

using json::field;

const json::TaggedSchema& json_schema(json::Tag<ParameterKind>) {
  static const json::TaggedSchema schema =
      json::tagged<&ParameterKind::kind>("ParameterKind", {"text", "quote", "choice", "integer"});
  return schema;
}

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

}  // namespace avno::records
