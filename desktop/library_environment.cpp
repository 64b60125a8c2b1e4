#include "desktop/library_environment.h"

#include <cstdlib>

#include "assistant/transcription/onnx_runtime.h"
#include "desktop/generated_context.h"
#include "shell/paths.h"
#include "shell/private_files.h"

namespace avno::desktop {

void set_library_environment() {
  shell::set_program_environment(transcription::kRuntimeTelemetryOff, "1");
  // GStreamer reads the first; WebKit lets its sandboxed web processes reach the second.
  if (std::getenv("GST_REGISTRY_1_0") != nullptr || std::getenv("GST_REGISTRY") != nullptr) return;
  const shell::PathService paths(std::string(kIdentifier), {});
  if (auto registry = paths.media_registry_file()) {
    shell::set_program_environment("GST_REGISTRY_1_0", registry->c_str());
    shell::set_program_environment("GST_REGISTRY", registry->c_str());
  }
}

}  // namespace avno::desktop
