// Test pictures made at test time with ImageMagick (and exiv2 for EXIF tags).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace avno::image::testing {

inline std::filesystem::path fixture_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("avno_image_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs /usr/bin/convert with `args` writing `name` in the fixture folder; returns its bytes.
inline std::vector<std::uint8_t> make_picture(const std::string& args, const std::string& name,
                                              const std::string& exif_orientation = {}) {
  const auto path = fixture_dir() / name;
  const std::string cmd = "/usr/bin/convert " + args + " '" + path.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  if (!exif_orientation.empty()) {
    const std::string tag = "exiv2 -q -M'set Exif.Image.Orientation Short " + exif_orientation + "' '" + path.string() + "'";
    EXPECT_EQ(std::system(tag.c_str()), 0) << tag;
  }
  return read_all(path);
}

}  // namespace avno::image::testing
