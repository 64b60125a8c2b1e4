/*
 * Describes the voice records to the JSON layer, one schema for each type, found by overload on
 * the tag. Each schema is a function-local static: it is built on the first call, which C++ makes
 * thread-safe, and later calls return the same object. The order of the fields matters, as members
 * are written in it and array forms are read by it.
 */
#include "desktop/records/voice_records.h"

namespace avno::desktop {

using json::field;

// The array ["field",3,0,5] gives destination "field", revision 3, start 0 and end 5. Start and
// end have the same type, so the compiler would accept them swapped here.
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

const json::RecordSchema& json_schema(json::Tag<VoiceCaptureEvent>) {
  static const json::RecordSchema schema{
      .name = "VoiceCaptureEvent",
      .fields = {field<&VoiceCaptureEvent::id>("id"), field<&VoiceCaptureEvent::running>("running")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<VoiceProgressEvent>) {
  static const json::RecordSchema schema{
      .name = "VoiceProgressEvent",
      .fields = {field<&VoiceProgressEvent::id>("id"), field<&VoiceProgressEvent::percent>("percent"),
                 field<&VoiceProgressEvent::status>("status")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<VoiceSnapshotEvent>) {
  static const json::RecordSchema schema{
      .name = "VoiceSnapshotEvent",
      .fields = {field<&VoiceSnapshotEvent::id>("id"), field<&VoiceSnapshotEvent::phase>("phase"),
                 field<&VoiceSnapshotEvent::text>("text"),
                 field<&VoiceSnapshotEvent::hypothesis>("hypothesis"),
                 field<&VoiceSnapshotEvent::level>("level")}};
  return schema;
}

// The names carry no type, so they must stand in the order of the variant's alternatives:
// "capture" for VoiceCaptureEvent, then "progress" and "snapshot".
const json::TaggedSchema& json_schema(json::Tag<VoiceEvent>) {
  static const json::TaggedSchema schema =
      json::tagged<&VoiceEvent::event>("VoiceEvent", {"capture", "progress", "snapshot"});
  return schema;
}

}  // namespace avno::desktop
