/*
 * Hands out paths fixed at compile time by AVNO_BUILD_ macros; each function builds its path on
 * the first call and then returns a reference to that same static object.
 */
#include "libs/build_paths/build_paths.h"

namespace avno::build_paths {

const std::filesystem::path& source_dir() {
  static const std::filesystem::path dir = AVNO_BUILD_SOURCE_DIR;
  return dir;
}

const std::filesystem::path& binary_dir() {
  static const std::filesystem::path dir = AVNO_BUILD_BINARY_DIR;
  return dir;
}

const std::filesystem::path& resource_dir() {
  static const std::filesystem::path dir = AVNO_BUILD_RESOURCE_DIR;
  return dir;
}

const std::filesystem::path& onnxruntime_library() {
  static const std::filesystem::path file = AVNO_BUILD_ONNXRUNTIME_LIBRARY;
  return file;
}

}  // namespace avno::build_paths
