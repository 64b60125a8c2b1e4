// The image side of a chat generation: media markers matched with the attached images, and the
// multimodal prompt (text and image chunks) evaluated through the worker's projector. Runs on
// the inference worker under its generation lock.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <llama.h>

#include "assistant/llm/context_holder.h"
#include "assistant/llm/generation_error.h"
#include "assistant/llm/projector.h"
#include "assistant/llm/token_loop.h"
#include "assistant/records/llm_records.h"

namespace avno::llm {

// Makes the markers in `messages` agree with `image_count`: with no marker at all, one is added
// on its own line to the last "user" message (or the last message). Errors: `invalid_input` "No
// chat messages provided", "Found <n> media markers but <m> images were provided".
std::expected<void, GenerationError> reconcile_media_markers(
    std::vector<records::ChatMessage>& messages, const std::string& marker,
    std::size_t image_count);

// Evaluates every chunk from position 0 and answers the number of positions the prompt occupies.
// Errors: `unsupported` "Inference context is unavailable", `cancelled`, `llm` "Failed to evaluate
// multimodal prompt: Eval failed with code: <c>".
std::expected<llama_pos, GenerationError> evaluate_multimodal_prompt(
    ContextHolder& context, const std::atomic<bool>& cancel, mtmd_context* projector,
    const mtmd_input_chunks* chunks);

// What the multimodal run needs of the request and the worker.
struct MultimodalInputs {
  const std::vector<std::string>& image_paths;
  const std::optional<std::string>& mmproj_path;
  const std::string& marker;
  const std::string& prompt;
};

// Loads the projector and the images, tokenises and evaluates the whole prompt (the context
// memory and `evaluated` are cleared first: nothing of an earlier prompt is reused) and runs the
// token loop with `chain_of` building the sampler chain. Errors: `invalid_input` "mmproj_path is
// required when image_paths are provided", the projector, image and tokenising errors, "Prompt
// length ... exceeds context size ...", "Context batch size is 0", `cancelled`, evaluation and
// token-loop errors.
std::expected<void, GenerationError> run_multimodal_generation(
    ContextHolder& context, ProjectorCache& projectors, std::vector<llama_token>& evaluated,
    const MultimodalInputs& inputs, GenerationState& state,
    const std::function<std::expected<SamplerChain, GenerationError>()>& chain_of);

}  // namespace avno::llm
