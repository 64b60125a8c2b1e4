// A small PNG image for the engine's image-input tests, written without any image library.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace avno::llm::testing {

// Writes a `width` x `height` RGB gradient PNG to `path`. Fails with a text naming the file.
std::expected<void, std::string> write_tiny_png(const std::filesystem::path& path,
                                                uint32_t width = 64, uint32_t height = 48);

}  // namespace avno::llm::testing
