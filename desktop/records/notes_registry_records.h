#pragma once
// The notes registry file "collections.json" and the front-end view of a collection.
//
// Reading the registry: first `parse_registry_header` (the version, whatever else the text
// holds), then, only for version 1, `parse_registry_file`. Members the reader does not know are
// ignored, so that a registry written with an extra member keeps its collections. Both read
// JSON text; errors carry " at line L column C".
// Writing: `write_registry_file` gives the pretty text ending in one line feed, or fails when a
// folder path is not valid UTF-8. Views are written compactly by the JSON layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/json/schema.h"

namespace avno::desktop {

inline constexpr std::uint32_t kRegistrySchemaVersion = 1;

struct RegisteredCollection {
  std::string id;
  std::string source_root;  // the folder, as a path text
  friend bool operator==(const RegisteredCollection&, const RegisteredCollection&) = default;
};

struct RegistryFile {
  std::uint32_t schema_version = kRegistrySchemaVersion;
  std::vector<RegisteredCollection> collections;
  friend bool operator==(const RegistryFile&, const RegistryFile&) = default;
};

struct RegistryHeader {
  std::uint32_t schema_version = 0;
};

enum class NotesCollectionStatus : std::uint8_t { indexing, updating, ready, pending, unavailable, error };

struct NotesCollectionView {
  std::string id;
  std::string label;
  NotesCollectionStatus status = NotesCollectionStatus::pending;
  std::optional<std::uint8_t> indexing_progress;  // percent, 0 to 100
  std::uint64_t indexed_document_count = 0;
  std::optional<std::int64_t> last_updated_at_ms;
  std::optional<std::int64_t> update_due_at_ms;
  std::optional<std::string> last_error;
  std::optional<std::string> watcher_error;
};

// The answer of `notes_index_collection`.
struct NotesIndexOutcome {
  NotesCollectionView collection;
  bool needs_rerun = false;
};

// The registry's version. In the array form only the first element is read: the rest belongs
// to whatever version wrote the file.
json::Result<RegistryHeader> parse_registry_header(std::string_view text);
json::Result<RegistryFile> parse_registry_file(std::string_view text);
// Fails with "path contains invalid UTF-8 characters" (nothing is written then).
json::Result<std::string> write_registry_file(const RegistryFile& registry);

const json::RecordSchema& json_schema(json::Tag<RegisteredCollection>);
const json::RecordSchema& json_schema(json::Tag<RegistryFile>);
const json::RecordSchema& json_schema(json::Tag<RegistryHeader>);
const json::EnumSchema& json_schema(json::Tag<NotesCollectionStatus>);
const json::RecordSchema& json_schema(json::Tag<NotesCollectionView>);
const json::RecordSchema& json_schema(json::Tag<NotesIndexOutcome>);

}  // namespace avno::desktop
