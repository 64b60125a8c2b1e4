#include "assistant/llm/backend.h"

#include <fmt/format.h>
#include <ggml-backend.h>
#include <llama.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "assistant/llm/library_log.h"

namespace avno::llm {
namespace {

// Set by the one initialisation; a second initialisation would mean something else set up the
// back end first.
std::atomic<bool> g_initialised{false};

std::expected<void, std::string> initialise(const std::filesystem::path& resource_dir) {
  bool expected = false;
  if (!g_initialised.compare_exchange_strong(expected, true)) {
    return std::unexpected("the llama.cpp back end was initialised before");
  }
  route_library_log();
  const auto ggml_dir = resource_dir / "ggml";
  ggml_backend_load_all_from_path(ggml_dir.c_str());
  // Without a loaded CPU variant every later load would fail with an obscure message.
  if (ggml_backend_dev_count() == 0) {
    return std::unexpected(fmt::format("no compute back end found in {}", ggml_dir.string()));
  }
  llama_backend_init();
  return {};
}

}  // namespace

std::expected<void, std::string> init_backend_once(const std::filesystem::path& resource_dir) {
  static std::once_flag once;
  static std::optional<std::expected<void, std::string>> outcome;
  std::call_once(once, [&] { outcome = initialise(resource_dir); });
  return *outcome;
}

std::expected<void, GenerationError> backend_ready(const std::filesystem::path& resource_dir) {
  auto outcome = init_backend_once(resource_dir);
  if (!outcome)
    return std::unexpected(GenerationError::Llm("Failed to initialize backend", outcome.error()));
  return {};
}

}  // namespace avno::llm
