#pragma once
// The grounding candidates of one assistant turn and the passages in them, as retrieval
// answers them and the front end hands them back unchanged. Read from command arguments,
// written with every member in member order (a non-finite score as null). Reading checks
// shapes and types; counts, lengths, span order and digests are checked where they are used.
// `GroundingCandidates` is closed: a key other than its three is refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant/records/source_records.h"
#include "libs/json/schema.h"

namespace avno::records {

// One used byte range [start_utf8, end_utf8) of a cleaned passage text.
struct PassageSpan {
  std::uint32_t start_utf8 = 0;
  std::uint32_t end_utf8 = 0;
  std::string text_sha256;
};

// A passage as an answer used it.
struct IncludedPassage {
  PassageLocator locator;
  std::uint32_t cleaning_version = 0;
  std::vector<PassageSpan> spans;
};

// One search hit.
struct GroundedExcerpt {
  PassageLocator locator;
  float score = 0.0f;
  GroundedSource source;
  std::string text;
};

// A passage of an earlier answer, offered again.
struct ReferencedPassage {
  IncludedPassage reference;
  GroundedSource source;
  std::vector<std::string> passages;
};

// What one saved answer was grounded on, tied to the answer's message and to the history
// fingerprint up to it. Keys in snake case, unlike the passages inside.
struct AnswerEvidence {
  json::Uuid assistant_message_uuid;
  std::string prefix_fingerprint;
  std::vector<IncludedPassage> passages;
};

struct GroundingCandidates {
  std::vector<ReferencedPassage> referenced;
  std::vector<GroundedExcerpt> searched;
  std::size_t max_utf8_bytes = 0;
};

// The answer of `knowledge_retrieve`: "text", "sources", then "candidates" only when present.
struct KnowledgeRetrievalDto {
  std::string text;
  std::vector<GroundedSourceDto> sources;
  std::optional<GroundingCandidates> candidates;
};
using RetrieveResponse = KnowledgeRetrievalDto;

// Compact JSON arrays whose byte sizes the evidence limits are measured on. Never fail.
std::string write_evidence_list_json(const std::vector<AnswerEvidence>& evidence);
std::string write_included_passages_json(const std::vector<IncludedPassage>& passages);

const json::RecordSchema& json_schema(json::Tag<PassageSpan>);
const json::RecordSchema& json_schema(json::Tag<AnswerEvidence>);
const json::RecordSchema& json_schema(json::Tag<IncludedPassage>);
const json::RecordSchema& json_schema(json::Tag<GroundedExcerpt>);
const json::RecordSchema& json_schema(json::Tag<ReferencedPassage>);
const json::RecordSchema& json_schema(json::Tag<GroundingCandidates>);
const json::RecordSchema& json_schema(json::Tag<KnowledgeRetrievalDto>);

}  // namespace avno::records
