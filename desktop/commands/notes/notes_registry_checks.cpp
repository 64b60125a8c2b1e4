/*
 * Turns registry text into a record and checks the rules that span its fields, without touching
 * the disk. Parsing settles the version from the header before it reads the rest; validation then
 * stops at the first broken rule, and its code tells the caller what kind it was.
 */
#include "desktop/commands/notes/notes_registry_checks.h"

#include <set>

#include "libs/core/utf8.h"
#include "libs/json/uuid.h"

namespace avno::desktop::notes {

using Path = std::filesystem::path;

NotesCommandResult<RegistryFile> parse_registry_bytes(std::string_view bytes) {
  auto header = parse_registry_header(bytes);
  if (!header) return fail(invalid_registry_error(header.error()));
  // Another version's file is kept as it is, never taken for a damaged one.
  if (header->schema_version != kRegistrySchemaVersion) return fail(kIncompatibleRegistry);
  auto file = parse_registry_file(bytes);
  if (!file) return fail(invalid_registry_error(file.error()));
  return std::move(*file);
}

bool path_within(const Path& inner, const Path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // "/n/Notes/" iterates as "/", "n", "Notes" and an empty component; skipping the last makes it
    // equal to "/n/Notes".
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    // Whole components are compared, so "/n/Notes2" is not inside "/n/Notes".
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

NotesCommandResult<void> validate_registry(const RegistryFile& registry) {
  if (registry.schema_version != kRegistrySchemaVersion) return fail(kIncompatibleRegistry);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < registry.collections.size(); ++i) {
    const auto& c = registry.collections[i];
    if (!json::Uuid::parse(c.id)) return fail(kRegistryId);
    const bool absolute = c.source_root.starts_with('/');
    if (!absolute || !core::check_utf8(core::text_bytes(c.source_root)) || !ids.insert(c.id).second) {
      return fail(kInvalidRegistry);
    }
    // Compares with earlier roots only, which covers each pair once; both directions are needed
    // because either root may be the outer one.
    for (std::size_t j = 0; j < i; ++j) {
      const Path a(c.source_root), b(registry.collections[j].source_root);
      if (path_within(a, b) || path_within(b, a)) return fail(kInvalidRegistry);
    }
  }
  return {};
}

}  // namespace avno::desktop::notes
