// Lookup of earlier messages: the current question becomes up to 12 search terms (quoted
// phrases and identifier-like tokens, stop words dropped), the history is scanned newest first
// within fixed limits, and at most four excerpts (two for a follow-up) of the best matching
// messages come back, to be put before the current message as historical data.
// Runs on the caller's thread; the two shared patterns are compiled once per process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/conversation/history_check.h"
#include "assistant/conversation/preparation_error.h"
#include "assistant/records/conversation_state_records.h"

namespace avno::conversation {

struct LookupTerm {
  std::string text;
  bool specific = false;
  bool long_term = false;  // more than 3 characters
};

struct FoundExcerpt {
  records::LookupExcerpt excerpt;
  std::size_t message_index = 0;
};

struct LookupResult {
  std::vector<FoundExcerpt> excerpts;  // best first
  std::uint64_t scanned_messages = 0;
  std::uint64_t scanned_bytes = 0;
  bool scan_incomplete = false;
};

using StillCurrent = std::function<Prepared<void>()>;

// The terms of a question, in extraction order (0 to 12).
std::vector<LookupTerm> lookup_terms(const std::string& question);

Prepared<LookupResult> conversation_lookup(std::span<const HistoryMessage> messages, const std::string& question,
                                           const StillCurrent& still_current);
// Only for a question with a follow-up cue word or a message identifier; at most two excerpts.
Prepared<std::optional<LookupResult>> conversation_lookup_followup(std::span<const HistoryMessage> messages,
                                                                   const std::string& question,
                                                                   const StillCurrent& still_current);

// The final user turn: the current text alone (no excerpts and a complete scan), else the
// preamble, the compact excerpt JSON (chronological), two line feeds and the current text.
std::string render_lookup_excerpts(const LookupResult& result, const std::string& current, std::size_t count);
std::string render_lookup_excerpts_for(const LookupResult& result, const std::string& current);

}  // namespace avno::conversation
