#pragma once
// The registry's text and the checks every registry passes, apart from its files: pure, so that
// the reader of outside bytes can be fuzzed alone (notes_registry_fuzz.cpp). Any thread.

#include <filesystem>
#include <string_view>

#include "desktop/commands/notes/notes_errors.h"
#include "desktop/records/notes_registry_records.h"

namespace avno::desktop::notes {

// The registry in `bytes`: invalid_registry when damaged, incompatible_registry for another
// version (the rest of the text is then not read).
NotesCommandResult<RegistryFile> parse_registry_bytes(std::string_view bytes);
// Version 1; every ID a UUID; absolute UTF-8 roots; unique IDs; no root equal to, inside or
// around an earlier one (by whole components).
NotesCommandResult<void> validate_registry(const RegistryFile& registry);
// Whether `inner` equals `outer` or lies inside it, comparing whole path components byte for byte.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace avno::desktop::notes
