#include "assistant/db/chat/answer_sources.h"

#include <expected>

namespace avno::db {

AnswerWithSources split_answer_sources(std::string_view stored) {
  AnswerWithSources whole{std::string(stored), {}};
  std::string_view s = stored;
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  const std::string opening = std::string("\n\n") + kSourcesBeginMarker + "\n";
  const std::size_t at = s.rfind(opening);
  if (at == std::string_view::npos || at == 0) return whole;
  std::string_view block = s.substr(at + opening.size());
  const std::size_t line_end = block.find('\n');
  if (line_end == std::string_view::npos) return whole;
  std::string_view sources_line = block.substr(0, line_end);
  std::string_view last_line = block.substr(line_end + 1);
  constexpr std::string_view kPrefix = "Sources: ";
  if (!sources_line.starts_with(kPrefix) || last_line != kSourcesEndMarker) return whole;
  auto sources = records::parse_grounded_sources(sources_line.substr(kPrefix.size()));
  if (!sources || sources->empty() || sources->size() > kMaxGroundedSources) return whole;
  return AnswerWithSources{std::string(s.substr(0, at)), std::move(*sources)};
}

std::expected<std::string, std::string> append_grounded_sources_block(
    std::string_view text, const std::vector<records::GroundedSource>& sources) {
  if (sources.size() > kMaxGroundedSources) return std::unexpected(std::string("too many grounded sources"));
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  std::string trimmed = first == std::string_view::npos
                            ? std::string()
                            : std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
  if (sources.empty() || trimmed.empty()) return trimmed;
  return trimmed + "\n\n" + kSourcesBeginMarker + "\nSources: " + records::write_grounded_sources(sources) + "\n" +
         kSourcesEndMarker;
}

}  // namespace avno::db
