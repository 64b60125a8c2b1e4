// Chat-template rendering: turns a request's messages into the exact prompt text. No Jinja runs
// here: a short template name goes to llama.cpp's built-in templates; "chatml" (and a model
// without a template) gets the built-in ChatML renderer; a full template text is recognised by
// its SHA-256 digest as one of the LFM, Gemma or Qwen families and rendered natively. Anything
// else is refused. Runs on the worker thread that owns the model's context.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <llama.h>

#include "assistant/llm/generation_error.h"
#include "assistant/llm/control_text.h"
#include "assistant/records/llm_records.h"

namespace avno::llm {

// The family index doubles as the index of the family's native tool-call format.
enum class TemplateFamily { lfm = 0, gemma = 1, qwen = 2 };

struct RenderedPrompt {
  std::string text;
  std::optional<TemplateFamily> tool_format;
};

// A message as the renderers read it.
struct PreparedMessage {
  std::string role;
  std::string content;
};

// The family of a full template text: none for exactly "chatml"; `unsupported` "This model's chat
// template is not supported by this version of Avno" when the digest matches no known family.
std::expected<std::optional<TemplateFamily>, GenerationError> template_family(
    std::string_view template_text);

// The messages as the renderers read them: tool turns rewritten in `format` (the tool list of
// `tools` merged into the system message when there is a format), and every text the model did
// not write itself neutralised with `index`.
std::vector<PreparedMessage> prepare_messages_for_template(
    const llama_model* model, const std::vector<records::ChatMessage>& messages,
    std::optional<TemplateFamily> format, const std::optional<records::ToolRequest>& tools,
    const SpecialTextIndex& index);

// Appends "<|im_start|>", role, "\n", content, "<|im_end|>\n".
void write_chatml_turn(std::string& out, std::string_view role, std::string_view content);

// The renderers of the built-in ChatML (family none) and of the three families. `bos` is the
// model's BOS text (empty when it has none). Qwen errors: `llm` "Failed to apply chat template: "
// and "No messages provided.", "No user query found in messages.", "System message must be at
// the beginning." or "Unexpected message role.".
std::string render_chatml(const std::vector<PreparedMessage>& messages, bool add_assistant);
std::string render_lfm(std::vector<PreparedMessage> messages, std::string_view bos,
                       bool add_assistant);
std::string render_gemma(std::vector<PreparedMessage> messages, std::string_view bos,
                         bool add_assistant);
std::expected<std::string, GenerationError> render_qwen(const std::vector<PreparedMessage>& messages,
                                                        bool add_assistant);

// Renders the prompt of `messages` for `model`. `template_override` replaces the model's own
// template (also when empty). `tools` are listed only when the prompt has a tool format. Errors: see above, and `invalid_input` "Invalid chat message: ...",
// "Invalid special token: ...", "Invalid template input: embedded NUL".
std::expected<RenderedPrompt, GenerationError> render_chat_prompt(
    const llama_model* model, const std::vector<records::ChatMessage>& messages,
    const std::optional<std::string>& template_override, bool add_assistant,
    const SpecialTextIndex& index, const std::optional<records::ToolRequest>& tools = std::nullopt);

// True when the model's own template renders natively with a usable tool-call format.
bool model_supports_native_tools(const llama_model* model);

}  // namespace avno::llm
