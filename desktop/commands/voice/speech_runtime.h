// Where the speech runtime library lies in the resource folder, and whether voice input can
// run on this installation.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace avno::desktop::voice {

inline constexpr const char* kSpeechRuntimeMissing =
    "The speech runtime is missing. Reinstall Avno or run scripts/prepare-voice-runtime when developing.";

// <resource>/onnxruntime/x64/libonnxruntime.so.1
std::filesystem::path speech_runtime_path(const std::filesystem::path& resource_dir);

// The library's path when it is a regular file of its own (a link or folder does not count),
// else `kSpeechRuntimeMissing`.
std::expected<std::filesystem::path, std::string> locate_speech_runtime(const std::filesystem::path& resource_dir);

// Null while voice input can run; else the reason it cannot, for the page to show.
std::optional<std::string> voice_unavailable_reason(const std::filesystem::path& resource_dir);

}  // namespace avno::desktop::voice
