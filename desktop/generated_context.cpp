/*
 * Embeds the icon in the program and fills the application's configuration from compile-time
 * constants, the given asset table, the access list and the running program's path.
 */
#include "desktop/generated_context.h"

#include <filesystem>

#include "shell/paths.h"

// The icon PNG, pulled into read-only data by the assembler; its digest lets the compiler cache
// see a changed icon, which `.incbin` hides from it.
[[maybe_unused]] static const char kIconDigest[] = AVNO_ICON_DIGEST;
// The two labels enclose the icon's bytes, and .previous returns the assembler to the section it
// was in, so the code that follows does not land in read-only data.
asm(".section .rodata\n.balign 16\navno_icon_png_begin:\n.incbin \"" AVNO_ICON_PNG "\"\navno_icon_png_end:\n.previous\n");
// C linkage keeps the names unmangled so that they match the assembler labels.
extern "C" const std::uint8_t avno_icon_png_begin[];
extern "C" const std::uint8_t avno_icon_png_end[];

namespace avno::desktop {

std::span<const std::uint8_t> app_icon_png() {
  // The end label lies one past the last byte, so the difference of the two addresses is the
  // icon's size.
  return {avno_icon_png_begin, static_cast<std::size_t>(avno_icon_png_end - avno_icon_png_begin)};
}

GeneratedContext build_generated_context(const EmbeddedAssetTable& assets) {
  GeneratedContext context;
  context.config.identifier = std::string(kIdentifier);
  context.config.product_name = std::string(kProductName);
  context.config.version = std::string(kVersion);
  context.config.windows.push_back({.label = std::string(kMainWindow),
                                    .title = std::string(kProductName),
                                    .width = 1200,
                                    .height = 800,
                                    .min_width = 960,
                                    .min_height = 640,
                                    .url = "index.html",
                                    .visible = false});
  // Only the address is kept, here and in context.assets, so the table must outlive the context; a
  // temporary passed as the argument would leave both pointers dangling.
  context.config.assets = &assets;
  context.config.icon_png = app_icon_png();
  context.config.access = main_window_access_list();
  context.config.updater = {.endpoint = AVNO_UPDATE_ENDPOINT,
                            .pubkey = AVNO_UPDATE_PUBKEY,
                            .current_version = std::string(kVersion),
                            .program_file = shell::running_program_file()};
  context.assets = &assets;
  return context;
}

}  // namespace avno::desktop
