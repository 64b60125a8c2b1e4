#include "desktop/library_environment.h"

#include <cstdlib>

#include "assistant/transcription/onnx_runtime.h"
#include "desktop/generated_context.h"
#include "shell/paths.h"
#include "shell/private_files.h"

namespace avno::desktop {

namespace {

bool is_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

void set_library_environment() {
  shell::set_program_environment(transcription::kRuntimeTelemetryOff, "1");
  const shell::PathService paths(std::string(kIdentifier), {});
  // GStreamer reads the first; WebKit lets its sandboxed web processes reach the second.
  if (auto registry = paths.media_registry_file(); registry && !is_set("GST_REGISTRY_1_0") && !is_set("GST_REGISTRY")) {
    shell::set_program_environment("GST_REGISTRY_1_0", registry->c_str());
    shell::set_program_environment("GST_REGISTRY", registry->c_str());
  }
  // Mesa keeps the shaders of the window's drawing in "mesa_shader_cache" below this folder.
  if (auto local = paths.app_local_data_dir(); local && !is_set("MESA_SHADER_CACHE_DIR") && !is_set("MESA_GLSL_CACHE_DIR")) {
    shell::set_program_environment("MESA_SHADER_CACHE_DIR", local->c_str());
  }
}

}  // namespace avno::desktop
