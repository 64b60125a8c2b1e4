/*
 * Holds the JSON schemas for passages, evidence and retrieval candidates, from the smallest record
 * up to the retrieval answer that contains them. Key spelling is set here field by field,
 * independently of the C++ member names. Two small writers turn lists of these records into text
 * through the same schemas.
 */
#include "assistant/records/grounding_records.h"

namespace avno::records {

using json::field;

// The keys are camel case while the members are snake case, so renaming a member leaves the stored
// JSON unchanged, but editing a string here changes it.
const json::RecordSchema& json_schema(json::Tag<PassageSpan>) {
  static const json::RecordSchema schema{
      .name = "PassageSpan",
      .fields = {field<&PassageSpan::start_utf8>("startUtf8"), field<&PassageSpan::end_utf8>("endUtf8"),
                 field<&PassageSpan::text_sha256>("textSha256")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<IncludedPassage>) {
  static const json::RecordSchema schema{
      .name = "IncludedPassage",
      .fields = {field<&IncludedPassage::locator>("locator"),
                 field<&IncludedPassage::cleaning_version>("cleaningVersion"),
                 field<&IncludedPassage::spans>("spans")}};
  return schema;
}

// The three keys here are snake case, while the passages nested under them keep the camel case of
// their own schema.
const json::RecordSchema& json_schema(json::Tag<AnswerEvidence>) {
  static const json::RecordSchema schema{
      .name = "AnswerEvidence",
      .fields = {field<&AnswerEvidence::assistant_message_uuid>("assistant_message_uuid"),
                 field<&AnswerEvidence::prefix_fingerprint>("prefix_fingerprint"),
                 field<&AnswerEvidence::passages>("passages")}};
  return schema;
}

// An overload for typed entries, whose members print in schema order. The one taking `json::Value`
// entries prints generic objects, whose members come in byte order of their keys.
std::string write_evidence_list_json(const std::vector<AnswerEvidence>& evidence) { return json::to_text(evidence); }

std::string write_included_passages_json(const std::vector<IncludedPassage>& passages) {
  return json::to_text(passages);
}

const json::RecordSchema& json_schema(json::Tag<GroundedExcerpt>) {
  static const json::RecordSchema schema{
      .name = "GroundedExcerpt",
      .fields = {field<&GroundedExcerpt::locator>("locator"), field<&GroundedExcerpt::score>("score"),
                 field<&GroundedExcerpt::source>("source"), field<&GroundedExcerpt::text>("text")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ReferencedPassage>) {
  static const json::RecordSchema schema{
      .name = "ReferencedPassage",
      .fields = {field<&ReferencedPassage::reference>("reference"), field<&ReferencedPassage::source>("source"),
                 field<&ReferencedPassage::passages>("passages")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<GroundingCandidates>) {
  // `closed` applies to this record alone: an extra key at this level is an error, but one inside
  // a nested excerpt is skipped. The codec makes a wrong `maxUtf8Bytes` report "expected usize".
  static const json::RecordSchema schema{
      .name = "GroundingCandidates",
      .fields = {field<&GroundingCandidates::referenced>("referenced"),
                 field<&GroundingCandidates::searched>("searched"),
                 field<&GroundingCandidates::max_utf8_bytes, json::UsizeCodec>("maxUtf8Bytes")},
      .closed = true};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<KnowledgeRetrievalDto>) {
  // `omit_empty` drops the "candidates" key when the optional is unset, where a plain optional
  // field would be written as null.
  static const json::RecordSchema schema{
      .name = "KnowledgeRetrievalDto",
      .fields = {field<&KnowledgeRetrievalDto::text>("text"), field<&KnowledgeRetrievalDto::sources>("sources"),
                 field<&KnowledgeRetrievalDto::candidates>("candidates", json::omit_empty)}};
  return schema;
}

}  // namespace avno::records
