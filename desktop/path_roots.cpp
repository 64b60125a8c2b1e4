#include "desktop/path_roots.h"

#include "desktop/inference_images.h"
#include "libs/assets/asset_store.h"

namespace avno::desktop {
namespace fs = std::filesystem;

std::expected<fs::path, CommandError> path_in_roots(const std::string& path, const std::vector<fs::path>& roots,
                                                    std::string_view what) {
  auto refused = [&] {
    return std::unexpected(CommandError::named("io_scope", std::string(what) + " is outside the allowed folders: " + path));
  };
  std::error_code ec;
  if (path.empty() || !fs::path(path).is_absolute()) return refused();
  // The links of the part that exists are followed; a missing rest is only normalised, so a
  // missing file still resolves to where it would be and is reported by whoever opens it.
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return refused();
  // A link in the missing rest dangles now but could point outside by the time it is opened.
  fs::path prefix;
  for (const auto& part : real) {
    prefix /= part;
    if (fs::is_symlink(fs::symlink_status(prefix, ec))) return refused();
  }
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
