/*
 * Maps source citations, note references and passage locators to their JSON form and converts
 * between the stored and front-end types. Each json_schema overload is chosen by its tag type and
 * returns a function-local static, built on the first call and shared by reference afterwards. The
 * read and write functions hand over to the json library, which works from these schemas. Stored
 * and front-end payloads use the same field lists, so they differ only in their names in messages
 * and in how they treat unknown keys.
 */
#include "assistant/records/source_records.h"

namespace avno::records {

using json::field;

namespace {

// The citation and note-reference members, shared by the stored and the front-end schema.
std::vector<json::FieldInfo> citation_fields() {
  using C = SourceCitation;
  // The order is part of the format: array elements are read by position and members are written
  // in this sequence. No field is defaulted, so all seven must be present.
  return {field<&C::dataset_id>("datasetId"),       field<&C::dataset_label>("datasetLabel"),
          field<&C::credit>("credit"),              field<&C::title>("title"),
          field<&C::source_url>("sourceUrl"),       field<&C::license_label>("licenseLabel"),
          field<&C::license_url>("licenseUrl")};
}

// The member pointers name the base record and also fit the front-end type, which derives from it.
// In an array the label keeps its place even when absent, as in ["a",null,"b","c","d",null].
std::vector<json::FieldInfo> note_reference_fields() {
  using N = NoteSourceReference;
  // "collectionLabel" defaulted: an array that ends after the collection id reports the
  // document id as the missing element.
  return {field<&N::collection_id>("collectionId"),
          field<&N::collection_label>("collectionLabel", json::defaulted | json::omit_empty),
          field<&N::document_id>("documentId"), field<&N::indexed_revision>("indexedRevision"),
          field<&N::title>("title"), field<&N::section>("section")};
}

}  // namespace

const json::RecordSchema& json_schema(json::Tag<SourceCitation>) {
  // Being closed turns an unknown key into an error, so a new member must be listed in
  // citation_fields before records containing it can be read.
  static const json::RecordSchema schema{.name = "SourceCitation", .fields = citation_fields(), .closed = true};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<SourceCitationDto>) {
  // Not closed, so the front end may send extra keys; they are skipped and do not reappear on
  // writing.
  static const json::RecordSchema schema{.name = "SourceCitationDto", .fields = citation_fields()};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<NoteSourceReference>) {
  static const json::RecordSchema schema{
      .name = "NoteSourceReference", .fields = note_reference_fields(), .closed = true};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<NoteSourceReferenceDto>) {
  static const json::RecordSchema schema{.name = "NoteSourceReferenceDto", .fields = note_reference_fields()};
  return schema;
}

const json::TaggedSchema& json_schema(json::Tag<GroundedSource>) {
  // The tag names follow the order of the variant's alternatives, pack first and note second; keep
  // both lists in step.
  static const json::TaggedSchema schema =
      json::tagged<&GroundedSource::source>("GroundedSource", {"avnoPack", "localNote"});
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<GroundedSource::AvnoPack>) {
  // This wrapper is open although the citation inside it is closed: an extra key beside "citation"
  // is skipped, one within it is refused.
  static const json::RecordSchema schema{
      .name = "GroundedSource::AvnoPack", .fields = {field<&GroundedSource::AvnoPack::citation>("citation")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<GroundedSource::LocalNote>) {
  static const json::RecordSchema schema{
      .name = "GroundedSource::LocalNote", .fields = {field<&GroundedSource::LocalNote::reference>("reference")}};
  return schema;
}

const json::TaggedSchema& json_schema(json::Tag<GroundedSourceDto>) {
  static const json::TaggedSchema schema =
      json::tagged<&GroundedSourceDto::source>("GroundedSourceDto", {"avnoPack", "localNote"});
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<GroundedSourceDto::AvnoPack>) {
  static const json::RecordSchema schema{
      .name = "GroundedSourceDto::AvnoPack",
      .fields = {field<&GroundedSourceDto::AvnoPack::citation>("citation")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<GroundedSourceDto::LocalNote>) {
  static const json::RecordSchema schema{
      .name = "GroundedSourceDto::LocalNote",
      .fields = {field<&GroundedSourceDto::LocalNote::reference>("reference")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<NotePassageLocator>) {
  using N = NotePassageLocator;
  static const json::RecordSchema schema{
      .name = "NotePassageLocator",
      .fields = {field<&N::collection_id>("collectionId"), field<&N::document_id>("documentId"),
                 field<&N::indexed_revision>("indexedRevision"), field<&N::shard_sha256>("shardSha256"),
                 field<&N::chunk_index>("chunkIndex")}};
  return schema;
}

const json::TaggedSchema& json_schema(json::Tag<PassageLocator>) {
  // The locator's own members sit beside "type" in one object, with no nested payload as in
  // GroundedSource.
  static const json::TaggedSchema schema =
      json::tagged<&PassageLocator::locator>("PassageLocator", {"avnoPack", "localNote"}, {false, true});
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<PassageLocator::AvnoPack>) {
  using A = PassageLocator::AvnoPack;
  // PassageLocator::AvnoPack is an alias of PackPassageLocator, so this is the schema of that
  // type; the name here is the one that messages show.
  static const json::RecordSchema schema{
      .name = "PassageLocator::AvnoPack",
      .fields = {field<&A::dataset_id>("datasetId"), field<&A::revision_sha256>("revisionSha256"),
                 field<&A::row>("row")}};
  return schema;
}

GroundedSourceDto to_dto(const GroundedSource& source) {
  if (const auto* pack = std::get_if<GroundedSource::AvnoPack>(&source.source)) {
    // The braces initialize the base part of the front-end type. A member added only to that type
    // would silently get its default here.
    return {GroundedSourceDto::AvnoPack{SourceCitationDto{pack->citation}}};
  }
  // With two alternatives, whatever is not a pack must be a note; a third alternative would make
  // std::get throw.
  const auto& note = std::get<GroundedSource::LocalNote>(source.source);
  return {GroundedSourceDto::LocalNote{NoteSourceReferenceDto{note.reference}}};
}

GroundedSource from_dto(const GroundedSourceDto& source) {
  if (const auto* pack = std::get_if<GroundedSourceDto::AvnoPack>(&source.source)) {
    // Copies the base part of the front-end citation, which loses nothing as long as that type
    // adds no members.
    return {GroundedSource::AvnoPack{pack->citation}};
  }
  const auto& note = std::get<GroundedSourceDto::LocalNote>(source.source);
  return {GroundedSource::LocalNote{note.reference}};
}

json::Value to_generic_value(const GroundedSource& source) { return json::to_value(source); }

// One bad element fails the whole list; no partial result is returned.
json::Result<std::vector<GroundedSource>> parse_grounded_sources(std::string_view text) {
  return json::from_text<std::vector<GroundedSource>>(text);
}

std::string write_grounded_sources(const std::vector<GroundedSource>& sources) { return json::to_text(sources); }

}  // namespace avno::records
