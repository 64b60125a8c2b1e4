// The application's build-time context: identifier, product, version, the main window, the
// compiled-in front end, the window icon, the access list of the pages and the updater's
// settings. Nothing in it is read from a file or the environment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/asset_table.h"

namespace avno::desktop {

inline constexpr std::string_view kIdentifier = "io.orvi.avno";
inline constexpr std::string_view kProductName = "Avno";
inline constexpr std::string_view kVersion = "0.1.23";
inline constexpr std::string_view kMainWindow = "main";

using EmbeddedAssetTable = shell::AssetTable;

struct GeneratedContext {
  shell::AppConfig config;
  const EmbeddedAssetTable* assets = nullptr;
};

// The compiled-in front end, made at build time from the static export (see
// scripts/asset_table); each program links exactly one table.
shell::AssetTable embedded_asset_table();

// The window icon: the PNG compiled into the program.
std::span<const std::uint8_t> app_icon_png();

// The access list of the window "main": only the plugin operations the pages use.
std::shared_ptr<const shell::AccessList> main_window_access_list();

// Builds the context; a failure inside is a panic.
GeneratedContext build_generated_context(const EmbeddedAssetTable& assets);

}  // namespace avno::desktop
