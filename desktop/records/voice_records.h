#pragma once
// The voice command records: the dictation anchor of `voice_insert` (argument "anchor", open)
// and the answers of `voice_insert` and `voice_run`, written compactly.

#include <cstdint>
#include <optional>
#include <string>

#include "libs/json/schema.h"

namespace avno::desktop {

// Where dictated text goes: a range, in UTF-16 code units, of one revision of a text field.
struct Insertion {
  std::string destination;
  std::uint64_t revision = 0;
  std::uint32_t start_utf16 = 0;
  std::uint32_t end_utf16 = 0;
};

struct VoiceInsertResult {
  std::string text;
  std::uint32_t caret_utf16 = 0;
};

struct VoiceRunResult {
  std::string text;
  bool incomplete = false;
  std::optional<std::string> warning;
};

const json::RecordSchema& json_schema(json::Tag<Insertion>);
const json::RecordSchema& json_schema(json::Tag<VoiceInsertResult>);
const json::RecordSchema& json_schema(json::Tag<VoiceRunResult>);

}  // namespace avno::desktop
