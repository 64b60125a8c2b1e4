/*
 * Builds the plain message list for a prompt in one pass over the conversation. The rendered tool
 * list is merged into a leading system message or becomes one, calls are written into assistant
 * text, and results are wrapped under the name of the call they answer. Results carry no name, so
 * a queue of names from the latest assistant turn with calls links them by position. The helpers
 * change copies, never the caller's messages.
 */
#include "assistant/llm/tools/tool_messages.h"

#include <deque>

#include "libs/core/utf8.h"

namespace avno::llm {
namespace {

using records::ChatMessage;

// Edits in place, so callers pass copies. Integer arguments cannot hold marker text and stay as
// they are.
void neutralise_call_texts(std::vector<records::ToolCall>& calls, const Neutraliser& neutralise) {
  for (auto& call : calls) {
    for (auto& [name, value] : call.arguments) {
      if (auto* text = std::get_if<std::string>(&value.value)) *text = neutralise(*text);
    }
  }
}

std::string tool_block(ToolFormat format, const records::ToolRequest& tools,
                       const VocabLookup& vocab, const Neutraliser& neutralise) {
  // Texts are neutralised before rendering, since doing it on the finished block could break
  // markers that the renderer itself writes.
  auto specs = tools.tools;
  for (auto& spec : specs) {
    spec.description = neutralise(spec.description);
    for (auto& p : spec.parameters) {
      p.description = neutralise(p.description);
      if (auto* choice = std::get_if<records::ParameterKind::Choice>(&p.kind.kind)) {
        for (auto& v : choice->values) v = neutralise(v);
      }
    }
  }
  auto examples = tools.examples;
  for (auto& e : examples) neutralise_call_texts(e.calls, neutralise);
  return render_tool_list(format, specs, examples, vocab);
}

std::string merged_system(ToolFormat format, std::string content, const std::string& block) {
  // Trimming comes before the empty test, so a gemma system text of blanks counts as absent. The
  // other formats keep blanks and join them.
  if (format == ToolFormat::gemma) content = std::string(core::trim_unicode_space(content));
  if (content.empty()) return block;
  switch (format) {
    case ToolFormat::lfm: return content + "\n" + block;
    case ToolFormat::gemma: return content + block;
    case ToolFormat::qwen: return content + "\n\n" + block;
  }
  return block;
}

std::string assistant_with_calls(std::optional<ToolFormat> format, const ChatMessage& m,
                                 const std::vector<records::ToolCall>& calls) {
  if (!format) return m.content;
  const std::string written = render_tool_calls(*format, calls);
  if (*format == ToolFormat::qwen && !core::trim_unicode_space(m.content).empty()) {
    return m.content + "\n\n" + written;
  }
  return written + m.content;
}

}  // namespace

std::vector<ChatMessage> prepare_tool_messages(std::optional<ToolFormat> format,
                                               const std::vector<ChatMessage>& messages,
                                               const std::optional<records::ToolRequest>& tools,
                                               const VocabLookup& vocab,
                                               const Neutraliser& neutralise) {
  std::vector<ChatMessage> out;
  std::size_t first = 0;
  if (format && tools) {
    const std::string block = tool_block(*format, *tools, vocab, neutralise);
    std::string system = block;
    if (!messages.empty() && messages[0].role == "system") {
      system = merged_system(*format, neutralise(messages[0].content), block);
      // The loop below must skip the merged message, or it would appear twice.
      first = 1;
    }
    out.push_back({"system", std::move(system), {}});
  }
  std::deque<std::string> pending;
  for (std::size_t i = first; i < messages.size(); ++i) {
    const ChatMessage& m = messages[i];
    if (m.role == "assistant" && !m.tool_calls.empty()) {
      pending.clear();
      for (const auto& call : m.tool_calls) pending.push_back(call.name);
      auto calls = m.tool_calls;
      neutralise_call_texts(calls, neutralise);
      std::string content = assistant_with_calls(format, m, calls);
      // Empty when there is no format and the model wrote no text; the turn is dropped, but its
      // names are already queued.
      if (!content.empty()) out.push_back({"assistant", std::move(content), {}});
    } else if (m.role == "tool") {
      std::string content = neutralise(m.content);
      std::string name = "tool";
      if (!pending.empty()) {
        name = std::move(pending.front());
        pending.pop_front();
      }
      if (!format) {
        out.push_back({"assistant", std::move(content), {}});
      } else {
        out.push_back({"tool", render_tool_response(*format, name, content, vocab), {}});
      }
    } else {
      // Any other turn ends the matching, so a later result is not credited to an old call.
      pending.clear();
      out.push_back({m.role, m.role == "assistant" ? m.content : neutralise(m.content), {}});
    }
  }
  return out;
}

}  // namespace avno::llm
