// The built-in renderers of the ChatML format and of the three native template families.
#include "assistant/llm/chat_template.h"

#include "assistant/llm/text_ops.h"

namespace avno::llm {
namespace {

GenerationError template_error(std::string detail) {
  return GenerationError::Llm("Failed to apply chat template", std::move(detail));
}

std::string_view system_role(std::string_view role) {
  return role == "developer" ? std::string_view("system") : role;
}

bool is_system(const PreparedMessage& m) { return m.role == "system" || m.role == "developer"; }

bool is_tool_response_wrapper(std::string_view content) {
  return content.size() >= 16 && content.starts_with("<tool_response>") &&
         content.ends_with("</tool_response>");
}

}  // namespace

std::string render_chatml(const std::vector<PreparedMessage>& messages, bool add_assistant) {
  std::string out;
  for (const auto& m : messages) write_chatml_turn(out, system_role(m.role), m.content);
  if (add_assistant) out += "<|im_start|>assistant\n";
  return out;
}

std::string render_lfm(std::vector<PreparedMessage> messages, std::string_view bos,
                       bool add_assistant) {
  std::string out(bos);
  if (!messages.empty() && is_system(messages.front())) {
    if (!messages.front().content.empty()) write_chatml_turn(out, "system", messages.front().content);
    messages.erase(messages.begin());
  }
  std::size_t last_assistant = messages.size();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].role == "assistant") last_assistant = i;
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    std::string_view content = m.content;
    if (m.role == "assistant" && i != last_assistant) {
      if (auto end = content.rfind("</think>"); end != std::string_view::npos) {
        content = trim_ascii_space(content.substr(end + 8));
      }
    }
    write_chatml_turn(out, system_role(m.role), content);
  }
  if (add_assistant) out += "<|im_start|>assistant\n";
  return out;
}

std::string render_gemma(std::vector<PreparedMessage> messages, std::string_view bos,
                         bool add_assistant) {
  std::string out(bos);
  if (!messages.empty() && is_system(messages.front())) {
    out += "<|turn>system\n";
    out += trim_ascii_space(messages.front().content);
    out += "<turn|>\n";
    messages.erase(messages.begin());
  }
  std::string_view previous;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    const PreparedMessage* next = i + 1 < messages.size() ? &messages[i + 1] : nullptr;
    if (m.role == "tool") {
      out += m.content;  // tool results sit inside the model's open turn
      if (next && next->role == "tool") {
        previous = "tool";
      } else if (next && next->role == "assistant") {
        previous = "assistant";  // the reply continues the open turn
      } else {
        out += "<turn|>\n";
        previous = "tool";
      }
      continue;
    }
    const std::string_view turn_role =
        m.role == "assistant" ? std::string_view("model") : system_role(m.role);
    if (!(turn_role == "model" && previous == "assistant")) {
      out += "<|turn>";
      out += turn_role;
      out += '\n';
    }
    if (turn_role == "model") {
      out += trim_ascii_space(strip_thought_channels(m.content));
      if (!(next && (next->role == "tool" || next->role == "assistant"))) out += "<turn|>\n";
    } else {
      out += trim_ascii_space(m.content);
      out += "<turn|>\n";
    }
    previous = m.role;
  }
  if (add_assistant && (messages.empty() || messages.back().role != "tool")) {
    out += "<|turn>model\n";
  }
  return out;
}

std::expected<std::string, GenerationError> render_qwen(const std::vector<PreparedMessage>& messages,
                                                        bool add_assistant) {
  if (messages.empty()) return std::unexpected(template_error("No messages provided."));
  std::optional<std::size_t> last_query;
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == "user" &&
        !is_tool_response_wrapper(trim_ascii_space(messages[i].content))) {
      last_query = i;
      break;
    }
  }
  if (!last_query) return std::unexpected(template_error("No user query found in messages."));
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    const std::string_view content = trim_ascii_space(m.content);
    if (is_system(m)) {
      if (i != 0) return std::unexpected(template_error("System message must be at the beginning."));
      write_chatml_turn(out, "system", content);
    } else if (m.role == "user") {
      write_chatml_turn(out, "user", content);
    } else if (m.role == "assistant") {
      std::string_view reasoning;
      std::string_view reply = content;
      if (auto first_end = content.find("</think>"); first_end != std::string_view::npos) {
        reasoning = trim_trailing_newlines(content.substr(0, first_end));
        if (auto open = reasoning.rfind("<think>"); open != std::string_view::npos) {
          reasoning = reasoning.substr(open + 7);
        }
        reasoning = trim_ascii_space(trim_leading_newlines(reasoning));
        reply = trim_leading_newlines(content.substr(content.rfind("</think>") + 8));
      }
      out += "<|im_start|>assistant\n";
      if (i > *last_query) {
        out += "<think>\n";
        out += reasoning;
        out += "\n</think>\n\n";
      }
      out += reply;
      out += "<|im_end|>\n";
    } else if (m.role == "tool") {
      if (i > 0 && messages[i - 1].role != "tool") out += "<|im_start|>user";
      out += "\n<tool_response>\n";
      out += content;
      out += "\n</tool_response>";
      if (!(i + 1 < messages.size() && messages[i + 1].role == "tool")) out += "<|im_end|>\n";
    } else {
      return std::unexpected(template_error("Unexpected message role."));
    }
  }
  if (add_assistant) out += "<|im_start|>assistant\n<think>\n\n</think>\n\n";
  return out;
}

}  // namespace avno::llm
