#include "desktop/generated_context.h"

namespace avno::desktop {

EmbeddedAssetTable build_embedded_asset_table() { return {}; }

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
                                    .min_height = 640});
  context.assets = &assets;
  return context;
}

}  // namespace avno::desktop
