// The application's build-time configuration: identifier, product, version, the main window.
// The compiled-in front end is described by the embedded asset table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace avno::desktop {

inline constexpr std::string_view kIdentifier = "io.orvi.avno";
inline constexpr std::string_view kProductName = "Avno";
inline constexpr std::string_view kVersion = "0.1.23";
inline constexpr std::string_view kMainWindow = "main";

// The compiled-in front end: request paths to Brotli-compressed contents, and the script
// hashes the content-security policy allows. Read-only data made by the build.
struct EmbeddedAssetTable {
  std::uint64_t hash_key = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  std::vector<std::string_view> script_hashes;
};

struct GeneratedContext {
  shell::AppConfig config;
  const EmbeddedAssetTable* assets = nullptr;
};

EmbeddedAssetTable build_embedded_asset_table();

// Builds the context; a failure inside is a panic.
GeneratedContext build_generated_context(const EmbeddedAssetTable& assets);

}  // namespace avno::desktop
