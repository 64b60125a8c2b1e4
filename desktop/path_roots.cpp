#include "desktop/path_roots.h"

#include "desktop/inference_images.h"
#include "libs/assets/asset_store.h"

namespace avno::desktop {
namespace fs = std::filesystem;

std::expected<fs::path, CommandError> file_in_roots(const std::string& path, const std::vector<fs::path>& roots,
                                                    std::string_view what) {
  auto refused = [&] {
    return std::unexpected(CommandError::named("io_scope", std::string(what) + " is outside the allowed folders: " + path));
  };
  std::error_code ec;
  if (path.empty() || !fs::path(path).is_absolute()) return refused();
  const fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec)) return refused();
  for (const auto& root : roots) {
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec || base.empty()) continue;
    auto r = base.begin();
    auto p = real.begin();
    for (; r != base.end() && p != real.end() && *r == *p; ++r, ++p) {
    }
    if (r == base.end() && p != real.end()) return real;
  }
  return refused();
}

std::vector<fs::path> model_roots(shell::App& app) {
  std::vector<fs::path> roots{app.paths().resource_dir()};
  if (auto store = app.states().try_state<model::State>()) {
    roots.push_back(store->asset_root);
    roots.push_back(store->legacy_models_dir);
  }
  return roots;
}

std::vector<fs::path> inference_image_roots(shell::App& app) {
  auto dir = inference_images_dir(app.paths());
  if (!dir) return {};
  return {*dir};
}

}  // namespace avno::desktop
