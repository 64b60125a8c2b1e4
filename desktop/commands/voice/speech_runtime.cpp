#include "desktop/commands/voice/speech_runtime.h"

namespace avno::desktop::voice {

std::filesystem::path speech_runtime_path(const std::filesystem::path& resource_dir) {
  return resource_dir / "onnxruntime" / "x64" / "libonnxruntime.so.1";
}

std::expected<std::filesystem::path, std::string> locate_speech_runtime(const std::filesystem::path& resource_dir) {
  const auto path = speech_runtime_path(resource_dir);
  std::error_code error;
  // A link is refused so that nothing outside the installation is loaded in its place.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) || error) {
    return std::unexpected(kSpeechRuntimeMissing);
  }
  return path;
}

std::optional<std::string> voice_unavailable_reason(const std::filesystem::path& resource_dir) {
  if (auto runtime = locate_speech_runtime(resource_dir); !runtime) return runtime.error();
  return std::nullopt;
}

}  // namespace avno::desktop::voice
