/*
 * Locates the folder for a turn's image copies and deletes such copies. A release settles which
 * paths it may delete while it is constructed, and its destructor works from that list alone.
 */
#include "desktop/inference_images.h"

#include "desktop/path_roots.h"

namespace avno::desktop {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFolder = "avno_llmchat_inference_images";

}  // namespace

std::expected<fs::path, std::string> inference_images_dir(const shell::PathService& paths) {
  auto temp = paths.private_temp_dir();
  if (!temp) return temp;
  return *temp / kFolder;
}

void remove_legacy_inference_images(const fs::path& data_dir) {
  // With an error code the removal does not throw, and a folder that is already absent counts as
  // success.
  std::error_code ec;
  fs::remove_all(data_dir / kFolder, ec);
}

InferenceCopiesRelease::InferenceCopiesRelease(shell::App& app, const std::vector<std::string>& paths)
    : InferenceCopiesRelease(inference_image_roots(app), paths) {}

InferenceCopiesRelease::InferenceCopiesRelease(const std::vector<fs::path>& roots, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (auto copy = path_in_roots(path, roots, "the image file")) copies_.push_back(std::move(*copy));
  }
}

InferenceCopiesRelease::~InferenceCopiesRelease() {
  // The non-throwing overload matters in a destructor, and one failed removal does not stop the
  // rest.
  std::error_code ec;
  for (const auto& copy : copies_) fs::remove(copy, ec);
}

}  // namespace avno::desktop
