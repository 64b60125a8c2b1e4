#include "assistant/llm/chat_template.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <span>

#include "assistant/llm/text_ops.h"
#include "assistant/llm/tools/tool_messages.h"
#include "libs/core/utf8.h"
#include "libs/log/backend_log.h"

// Lists of string literals, set by the build from its digest lists.
#ifndef AVNO_LFM_TEMPLATE_SHA256
#define AVNO_LFM_TEMPLATE_SHA256
#endif
#ifndef AVNO_GEMMA_TEMPLATE_SHA256
#define AVNO_GEMMA_TEMPLATE_SHA256
#endif
#ifndef AVNO_QWEN_TEMPLATE_SHA256
#define AVNO_QWEN_TEMPLATE_SHA256
#endif

namespace avno::llm {
namespace {

constexpr std::string_view kTemplateContext = "Failed to apply chat template";
constexpr std::string_view kUnsupported =
    "This model's chat template is not supported by this version of Avno";

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Enough to add a template to the build's lists from one log line; the text itself may be large
// and is the model file's business, so it is never written.
void log_unknown_template(const std::string& digest, std::size_t length) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    std::lock_guard lock(mutex);
    if (!logged.insert(digest).second) return;
  }
  log::write_backend_log(
      "LLM", fmt::format("unsupported chat template sha256={} bytes={}", digest, length));
}

bool is_template_name(std::string_view text) {
  if (text.empty() || text == "chatml") return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

// The llama.cpp route; none when llama.cpp refuses the name or writes invalid UTF-8.
std::expected<std::optional<std::string>, GenerationError> apply_named_template(
    const std::string& name, const std::vector<PreparedMessage>& messages, bool add_assistant) {
  std::vector<llama_chat_message> chat;
  std::size_t total = 0;
  for (const auto& m : messages) {
    for (const std::string* part : {&m.role, &m.content}) {
      if (auto nul = part->find('\0'); nul != std::string::npos) {
        return std::unexpected(GenerationError::InvalidInput(
            fmt::format("Invalid chat message: nul byte found in provided data at position: {}",
                        nul)));
      }
    }
    chat.push_back({m.role.c_str(), m.content.c_str()});
    total += m.role.size() + m.content.size();
  }
  std::string buffer(std::max<std::size_t>(2 * total, 1), '\0');
  int32_t n = llama_chat_apply_template(name.c_str(), chat.data(), chat.size(), add_assistant,
                                        buffer.data(), static_cast<int32_t>(buffer.size()));
  if (n > static_cast<int32_t>(buffer.size())) {
    buffer.resize(static_cast<std::size_t>(n));
    n = llama_chat_apply_template(name.c_str(), chat.data(), chat.size(), add_assistant,
                                  buffer.data(), static_cast<int32_t>(buffer.size()));
  }
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  if (!is_valid_utf8(buffer)) return std::nullopt;
  return buffer;
}

std::expected<std::string, GenerationError> special_text_of(const llama_vocab* vocab,
                                                            llama_token token) {
  if (token < 0) return std::string();
  auto piece = token_piece(vocab, token);
  if (!piece) return std::string();
  if (auto checked = core::check_utf8(core::text_bytes(*piece)); !checked) {
    return std::unexpected(
        GenerationError::InvalidInput("Invalid special token: " + checked.error().text()));
  }
  return *piece;
}

std::optional<TemplateFamily> usable_tool_format(const llama_model* model, TemplateFamily family) {
  for (const auto& marker : tool_format_markers(family)) {
    if (!single_token_id(model, marker)) return std::nullopt;
  }
  return family;
}

std::expected<RenderedPrompt, GenerationError> render_family_route(
    const llama_model* model, const std::string& template_text,
    const std::vector<records::ChatMessage>& messages, bool add_assistant,
    const SpecialTextIndex& index, const std::optional<records::ToolRequest>& tools) {
  auto family = template_family(template_text);
  std::optional<TemplateFamily> format;
  if (family && *family) format = usable_tool_format(model, **family);
  auto prepared = prepare_messages_for_template(model, messages, format, tools, index);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  auto bos = special_text_of(vocab, llama_vocab_bos(vocab));
  if (!bos) return std::unexpected(bos.error());
  auto eos = special_text_of(vocab, llama_vocab_eos(vocab));
  if (!eos) return std::unexpected(eos.error());
  for (const std::string* text : std::initializer_list<const std::string*>{&template_text, &*bos, &*eos}) {
    if (text->find('\0') != std::string::npos) {
      return std::unexpected(
          GenerationError::InvalidInput("Invalid template input: embedded NUL"));
    }
  }
  if (!family) return std::unexpected(family.error());
  RenderedPrompt rendered{{}, format};
  if (!*family) {
    rendered.text = render_chatml(prepared, add_assistant);
    return rendered;
  }
  switch (**family) {
    case TemplateFamily::lfm:
      rendered.text = render_lfm(std::move(prepared), *bos, add_assistant);
      break;
    case TemplateFamily::gemma:
      rendered.text = render_gemma(std::move(prepared), *bos, add_assistant);
      break;
    case TemplateFamily::qwen: {
      auto text = render_qwen(prepared, add_assistant);
      if (!text) return std::unexpected(text.error());
      rendered.text = std::move(*text);
      break;
    }
  }
  return rendered;
}

}  // namespace

std::expected<std::optional<TemplateFamily>, GenerationError> template_family(
    std::string_view template_text) {
  if (template_text == "chatml") return std::nullopt;
  struct KnownTemplate {
    std::string_view sha256;
    TemplateFamily family;
  };
  static constexpr std::string_view kLfm[] = {AVNO_LFM_TEMPLATE_SHA256 ""};
  static constexpr std::string_view kGemma[] = {AVNO_GEMMA_TEMPLATE_SHA256 ""};
  static constexpr std::string_view kQwen[] = {AVNO_QWEN_TEMPLATE_SHA256 ""};
  const std::string digest = sha256_hex(template_text);
  const std::pair<std::span<const std::string_view>, TemplateFamily> lists[] = {
      {kLfm, TemplateFamily::lfm}, {kGemma, TemplateFamily::gemma}, {kQwen, TemplateFamily::qwen}};
  for (const auto& [digests, family] : lists) {
    for (const auto known : digests) {
      if (!known.empty() && known == digest) return family;
    }
  }
  log_unknown_template(digest, template_text.size());
  return std::unexpected(GenerationError::Unsupported(kUnsupported));
}

std::vector<PreparedMessage> prepare_messages_for_template(
    const llama_model* model, const std::vector<records::ChatMessage>& messages,
    std::optional<TemplateFamily> format, const std::optional<records::ToolRequest>& tools,
    const SpecialTextIndex& index) {
  const VocabLookup vocab = [model](std::string_view text) { return single_token_id(model, text); };
  const Neutraliser neutralise = [&index](std::string_view text) {
    return neutralize_special_text(index, text).value_or(std::string(text));
  };
  auto rewritten = prepare_tool_messages(format, messages, format ? tools : std::nullopt, vocab,
                                         neutralise);
  std::vector<PreparedMessage> prepared;
  prepared.reserve(rewritten.size());
  for (auto& m : rewritten) prepared.push_back({std::move(m.role), std::move(m.content)});
  return prepared;
}

void write_chatml_turn(std::string& out, std::string_view role, std::string_view content) {
  out += "<|im_start|>";
  out += role;
  out += '\n';
  out += content;
  out += "<|im_end|>\n";
}

std::expected<RenderedPrompt, GenerationError> render_chat_prompt(
    const llama_model* model, const std::vector<records::ChatMessage>& messages,
    const std::optional<std::string>& template_override, bool add_assistant,
    const SpecialTextIndex& index, const std::optional<records::ToolRequest>& tools) {
  std::string template_text;
  if (template_override) {
    template_text = *template_override;
  } else {
    const char* own = llama_model_chat_template(model, nullptr);
    template_text = own && is_valid_utf8(own) ? own : "chatml";
  }
  if (is_template_name(template_text)) {
    auto named = apply_named_template(template_text,
                                      prepare_messages_for_template(model, messages, std::nullopt,
                                                                    std::nullopt, index),
                                      add_assistant);
    if (!named) return std::unexpected(named.error());
    if (*named) return RenderedPrompt{std::move(**named), std::nullopt};
  }
  return render_family_route(model, template_text, messages, add_assistant, index, tools);
}

bool model_supports_native_tools(const llama_model* model) {
  const std::vector<records::ChatMessage> probe = {{"user", "", {}}};
  auto rendered = render_chat_prompt(model, probe, std::nullopt, true, SpecialTextIndex{});
  return rendered && rendered->tool_format.has_value();
}

}  // namespace avno::llm
