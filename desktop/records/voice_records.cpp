#include "desktop/records/voice_records.h"

namespace avno::desktop {

using json::field;

const json::RecordSchema& json_schema(json::Tag<Insertion>) {
  static const json::RecordSchema schema{
      .name = "Insertion",
      .fields = {field<&Insertion::destination>("destination"), field<&Insertion::revision>("revision"),
                 field<&Insertion::start_utf16>("startUtf16"), field<&Insertion::end_utf16>("endUtf16")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<VoiceInsertResult>) {
  static const json::RecordSchema schema{
      .name = "VoiceInsertResult",
      .fields = {field<&VoiceInsertResult::text>("text"), field<&VoiceInsertResult::caret_utf16>("caretUtf16")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<VoiceRunResult>) {
  static const json::RecordSchema schema{
      .name = "VoiceRunResult",
      .fields = {field<&VoiceRunResult::text>("text"), field<&VoiceRunResult::incomplete>("incomplete"),
                 field<&VoiceRunResult::warning>("warning")}};
  return schema;
}

}  // namespace avno::desktop
