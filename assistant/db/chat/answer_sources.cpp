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

namespace {

// A line of the answer that reads as a block marker gets a prefix, so that answer text can never
// pass for a sources block.
std::string neutralize_marker_lines(std::string_view text) {
  static constexpr std::string_view kMarkers[] = {kSourcesBeginMarker, kSourcesEndMarker,
                                                  "----- BEGIN AVNO KNOWLEDGE SOURCES v1 -----",
                                                  "----- END AVNO KNOWLEDGE SOURCES -----"};
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!out.empty() || start > 0) out += '\n';
    for (std::string_view marker : kMarkers) {
      if (line == marker) {
        out += "[model] ";
        break;
      }
    }
    out += line;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> append_grounded_sources_block(
    std::string_view text, const std::vector<records::GroundedSource>& sources) {
  if (sources.size() > kMaxGroundedSources) return std::unexpected(std::string("too many grounded sources"));
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  std::string trimmed = first == std::string_view::npos
                            ? std::string()
                            : std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
  trimmed = neutralize_marker_lines(trimmed);
  if (sources.empty() || trimmed.empty()) return trimmed;
  return trimmed + "\n\n" + kSourcesBeginMarker + "\nSources: " + records::write_grounded_sources(sources) + "\n" +
         kSourcesEndMarker;
}

}  // namespace avno::db
