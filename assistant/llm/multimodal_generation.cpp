/*
 * Matches media markers with images and runs a chat generation whose prompt contains pictures.
 * run_multimodal_generation loads the projector and images, turns prompt and bitmaps into chunks,
 * checks their size against the context, evaluates them and hands over to the token loop. All size
 * checks come before the context memory is cleared, so a request refused by them leaves the
 * earlier prompt's state and its token record intact. The cancel flag is polled between the long
 * steps.
 */
#include "assistant/llm/multimodal_generation.h"

#include <fmt/format.h>
#include <mtmd-helper.h>

#include <limits>

#include "assistant/llm/prompt_eval.h"

namespace avno::llm {
namespace {

// Counts matches that do not overlap, over all messages and roles.
std::size_t count_markers(const std::vector<records::ChatMessage>& messages,
                          const std::string& marker) {
  std::size_t count = 0;
  // An empty marker would match everywhere and advance the search by 0, so the loop would never
  // end.
  if (marker.empty()) return 0;
  for (const auto& m : messages) {
    for (auto at = m.content.find(marker); at != std::string::npos;
         at = m.content.find(marker, at + marker.size())) {
      ++count;
    }
  }
  return count;
}

}  // namespace

std::expected<void, GenerationError> reconcile_media_markers(
    std::vector<records::ChatMessage>& messages, const std::string& marker,
    std::size_t image_count) {
  if (messages.empty()) {
    return std::unexpected(GenerationError::InvalidInput("No chat messages provided"));
  }
  std::size_t count = count_markers(messages, marker);
  if (count == image_count) return {};
  // Only a complete lack of markers is repaired, and by a single one: one image then fits, while
  // two images end in "Found 1 media markers but 2 images were provided". The messages keep the
  // added marker even when that error is returned.
  if (count == 0) {
    // Stands as the fallback, the last message, when the search finds no "user" role.
    auto target = messages.rbegin();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->role == "user") {
        target = it;
        break;
      }
    }
    // "what is this" becomes "what is this\n<__media__>", while an empty message gets the marker
    // without a blank line before it.
    if (!target->content.empty() && !target->content.ends_with('\n')) target->content += '\n';
    target->content += marker;
    count = count_markers(messages, marker);
    if (count == image_count) return {};
  }
  return std::unexpected(GenerationError::InvalidInput(
      fmt::format("Found {} media markers but {} images were provided", count, image_count)));
}

std::expected<llama_pos, GenerationError> evaluate_multimodal_prompt(
    ContextHolder& context, const std::atomic<bool>& cancel, mtmd_context* projector,
    const mtmd_input_chunks* chunks) {
  if (!context.context()) {
    return std::unexpected(GenerationError::Unsupported("Inference context is unavailable"));
  }
  // The flag is not passed to the helper, so the caller checks it again after the evaluation
  // returns.
  if (cancel.load()) return std::unexpected(GenerationError::Cancelled());
  llama_pos n_past = 0;
  // Starts at position 0 in sequence 0 and asks for logits of the last token, which the first
  // sampling step needs.
  const int32_t rc =
      mtmd_helper_eval_chunks(projector, context.context(), chunks, 0, 0,
                              static_cast<int32_t>(context.batch_size()), true, &n_past);
  if (rc != 0) {
    return std::unexpected(GenerationError::Llm("Failed to evaluate multimodal prompt",
                                                fmt::format("Eval failed with code: {}", rc)));
  }
  return n_past;
}

std::expected<void, GenerationError> run_multimodal_generation(
    ContextHolder& context, ProjectorCache& projectors, std::vector<llama_token>& evaluated,
    const MultimodalInputs& inputs, GenerationState& state,
    const std::function<std::expected<SamplerChain, GenerationError>()>& chain_of) {
  if (!inputs.mmproj_path) {
    return std::unexpected(
        GenerationError::InvalidInput("mmproj_path is required when image_paths are provided"));
  }
  const llama_model* model = context.model();
  auto projector = multimodal_context(projectors, model, *inputs.mmproj_path, inputs.marker);
  if (!projector) return std::unexpected(projector.error());
  std::vector<Bitmap> images;
  for (const auto& path : inputs.image_paths) {
    // Checked per image, so a cancelled request stops before the next file is read.
    if (state.cancel->load()) return std::unexpected(GenerationError::Cancelled());
    auto image = load_image(projector->get(), path);
    if (!image) return std::unexpected(image.error());
    images.push_back(std::move(*image));
  }
  auto chunks = tokenize_multimodal(projector->get(), inputs.prompt,
                                    prompt_needs_bos(model, inputs.prompt), images);
  if (!chunks) return std::unexpected(chunks.error());
  const uint32_t n_ctx = context.context_size();
  // Positions decide whether the prompt fits, and tokens are what gets reported; the two can
  // differ, as some models give an image fewer positions than tokens. A prompt that fills the
  // context exactly passes.
  const llama_pos positions = mtmd_helper_get_n_pos(chunks->get());
  if (positions < 0 || static_cast<uint64_t>(positions) > n_ctx) {
    return std::unexpected(GenerationError::PromptTooLong(static_cast<uint64_t>(positions), n_ctx));
  }
  const std::size_t n_tokens = mtmd_helper_get_n_tokens(chunks->get());
  if (n_tokens > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return std::unexpected(GenerationError::PromptTooLong(n_tokens, n_ctx));
  }
  // Set before the evaluation, so the count is in the state even if a later step fails.
  state.prompt_tokens = static_cast<uint32_t>(n_tokens);
  if (context.batch_size() == 0) {
    return std::unexpected(GenerationError::InvalidInput("Context batch size is 0"));
  }
  // Memory and token record are cleared together, since a record of tokens the context no longer
  // holds would let a later prompt reuse missing state.
  clear_context_memory(context);
  evaluated.clear();
  if (state.cancel->load()) return std::unexpected(GenerationError::Cancelled());
  auto n_past = evaluate_multimodal_prompt(context, *state.cancel, projector->get(), chunks->get());
  if (!n_past) return std::unexpected(n_past.error());
  if (state.cancel->load()) return std::unexpected(GenerationError::Cancelled());
  // Built only after a successful evaluation, so a failed or cancelled prompt never creates a
  // sampler chain.
  auto chain = chain_of();
  if (!chain) return std::unexpected(chain.error());
  // The sampler is given the prompt's text tokens before it draws its first token.
  accept_prompt_tokens(chain->get(), multimodal_text_tokens(chunks->get()));
  // The context now holds image positions that no token list can describe, so the worker's
  // record of evaluated tokens stays empty and the next prompt starts from position 0.
  std::vector<llama_token> history;
  // Generation continues at the position the evaluation reported, not at the token count. The
  // local list ends with this call, which leaves `evaluated` empty.
  return run_token_loop(state, context, chain->get(), history, *n_past, -1);
}

}  // namespace avno::llm
