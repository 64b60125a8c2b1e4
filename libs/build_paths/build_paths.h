#pragma once
// The folders of the build that made this binary, for tests, benchmarks and fixtures only (the
// program finds its resources beside itself). Their paths are compiled into build_paths.cpp
// alone, so that every other object is the same in two clones and a shared compiler cache
// serves a second clone.

#include <filesystem>

namespace avno::build_paths {

// The checkout the build was configured from.
const std::filesystem::path& source_dir();
// The build folder (the program is `binary_dir() / "avno"`).
const std::filesystem::path& binary_dir();
// The program's run-time resources: llama.cpp's CPU back ends under ggml/, ONNX Runtime.
const std::filesystem::path& resource_dir();
// The speech runtime library inside the resources.
const std::filesystem::path& onnxruntime_library();

}  // namespace avno::build_paths
