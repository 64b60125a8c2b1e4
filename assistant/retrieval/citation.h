#pragma once
// The grounded-sources block stored after an answer: written when an answer is saved, read
// wherever a stored answer is shown or reused. Version 2 holds any sources as one JSON line;
// version 1 (still written when every source is a pack citation) is line based. Pure.
//
//   <answer>\n\n----- BEGIN AVNO GROUNDED SOURCES v2 -----\nSources: [...]\n----- END AVNO GROUNDED SOURCES -----

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/source_records.h"
#include "assistant/retrieval/knowledge_error.h"

namespace avno::retrieval {

inline constexpr std::string_view kLicenseLabel = "CC BY-SA 4.0";
inline constexpr std::string_view kLicenseUrl = "https://creativecommons.org/licenses/by-sa/4.0/";
inline constexpr std::size_t kMaxGroundedSources = 64;

struct AnswerWithSources {
  std::string text;
  std::vector<records::GroundedSource> sources;
};

// A path-safe dataset, the one licence, a plain https address without credentials; labels
// normalised. Returns the normalised citation.
std::expected<records::SourceCitation, KnowledgeError> validate_citation(const records::SourceCitation& citation);
std::expected<void, KnowledgeError> validate_citation_url(std::string_view url);

// Each source checked and normalised; later duplicates (same note passage, same pack address) dropped.
std::expected<std::vector<records::GroundedSource>, KnowledgeError> normalize_grounded_sources(
    const std::vector<records::GroundedSource>& sources);

// Every line through the grounded-sources marker guard; CR LF line ends become LF.
std::string neutralize_answer_text(std::string_view text);

// The text to store: the trimmed, guarded answer and, when it is not empty, the block.
std::expected<std::string, KnowledgeError> append_grounded_sources_block(std::string_view answer,
                                                                         const std::vector<records::GroundedSource>& sources);
std::expected<std::string, KnowledgeError> format_knowledge_sources_v1(std::string_view answer,
                                                                       const std::vector<records::SourceCitation>& citations);

// The answer and its sources; a text without a valid trailing block comes back whole. Never fails.
AnswerWithSources split_answer_sources(std::string_view stored);
std::string strip_answer_sources(std::string_view stored);

// Not blank, and no control character anywhere.
bool is_plain_label(std::string_view text);

}  // namespace avno::retrieval
