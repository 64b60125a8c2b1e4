#pragma once
// Where a grounding passage lives and whom it is credited to.
//
// - `PassageLocator`: a row of a knowledge pack or a chunk of an indexed note; one form for the
//   front end and the stored records.
// - `GroundedSource`: the stored form of a passage's source (a pack `SourceCitation` or a
//   `NoteSourceReference`); its payloads refuse unknown keys, so a stored record never
//   silently loses members.
// - `GroundedSourceDto`: the front-end form of the same union; same JSON, payloads skip
//   unknown keys.
// All are tagged unions on "type" ("avnoPack" or "localNote"), read from an object ("type"
// anywhere among the members) or an array (tag first), written with "type" first.
// Writing never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/json/schema.h"

namespace avno::records {

// ---- Source payloads (stored and front-end form: same members, same order) ----------------

struct SourceCitation {
  std::string dataset_id;
  std::string dataset_label;
  std::string credit;
  std::string title;
  std::string source_url;
  std::string license_label;
  std::string license_url;
  friend bool operator==(const SourceCitation&, const SourceCitation&) = default;
};

// "collectionLabel" is left out when absent; "section" is written as null when absent.
struct NoteSourceReference {
  std::string collection_id;
  std::optional<std::string> collection_label;
  std::string document_id;
  std::string indexed_revision;
  std::string title;
  std::optional<std::string> section;
  friend bool operator==(const NoteSourceReference&, const NoteSourceReference&) = default;
};

struct SourceCitationDto : SourceCitation {};
struct NoteSourceReferenceDto : NoteSourceReference {};

// ---- Grounded sources ----------------------------------------------------------------------

struct GroundedSource {
  struct AvnoPack {
    SourceCitation citation;
  };
  struct LocalNote {
    NoteSourceReference reference;
  };
  std::variant<AvnoPack, LocalNote> source;
};

struct GroundedSourceDto {
  struct AvnoPack {
    SourceCitationDto citation;
  };
  struct LocalNote {
    NoteSourceReferenceDto reference;
  };
  std::variant<AvnoPack, LocalNote> source;
};

// Field for field, in both directions.
GroundedSourceDto to_dto(const GroundedSource& source);
GroundedSource from_dto(const GroundedSourceDto& source);

// The generic JSON value of a stored source (members then print in byte order of the keys:
// "citation"/"reference" before "type").
json::Value to_generic_value(const GroundedSource& source);

// The sources of a saved answer: one JSON array of stored sources, whitespace around it only.
json::Result<std::vector<GroundedSource>> parse_grounded_sources(std::string_view text);
std::string write_grounded_sources(const std::vector<GroundedSource>& sources);

// ---- Passage locators ----------------------------------------------------------------------

struct NotePassageLocator {
  std::string collection_id;
  std::string document_id;
  std::string indexed_revision;
  std::string shard_sha256;
  std::uint64_t chunk_index = 0;
  friend bool operator==(const NotePassageLocator&, const NotePassageLocator&) = default;
};

// A row of a knowledge pack at one text revision.
struct PackPassageLocator {
  std::string dataset_id;
  std::string revision_sha256;
  std::uint64_t row = 0;
  friend bool operator==(const PackPassageLocator&, const PackPassageLocator&) = default;
};

struct PassageLocator {
  using AvnoPack = PackPassageLocator;
  using LocalNote = NotePassageLocator;
  std::variant<AvnoPack, LocalNote> locator;
  friend bool operator==(const PassageLocator&, const PassageLocator&) = default;
};

const json::RecordSchema& json_schema(json::Tag<SourceCitation>);
const json::RecordSchema& json_schema(json::Tag<SourceCitationDto>);
const json::RecordSchema& json_schema(json::Tag<NoteSourceReference>);
const json::RecordSchema& json_schema(json::Tag<NoteSourceReferenceDto>);
const json::TaggedSchema& json_schema(json::Tag<GroundedSource>);
const json::RecordSchema& json_schema(json::Tag<GroundedSource::AvnoPack>);
const json::RecordSchema& json_schema(json::Tag<GroundedSource::LocalNote>);
const json::TaggedSchema& json_schema(json::Tag<GroundedSourceDto>);
const json::RecordSchema& json_schema(json::Tag<GroundedSourceDto::AvnoPack>);
const json::RecordSchema& json_schema(json::Tag<GroundedSourceDto::LocalNote>);
const json::RecordSchema& json_schema(json::Tag<NotePassageLocator>);
const json::TaggedSchema& json_schema(json::Tag<PassageLocator>);
const json::RecordSchema& json_schema(json::Tag<PassageLocator::AvnoPack>);

}  // namespace avno::records
