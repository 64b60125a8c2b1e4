// `conversation_resolve_followup`: which passages of earlier answers a follow-up question
// means, read again from the packs and note collections that are still enabled, and left for the window's
// next preparation under the request's token. Runs without the model permit; its three kinds of
// work run on the blocking pool one after another, and the retrieval epoch cancels them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assistant/db/chat/conversation_state.h"
#include "desktop/commands/chat_db/chat_db_state.h"
#include "desktop/commands/followup/followup_state.h"
#include "desktop/commands/knowledge/knowledge_state.h"
#include "desktop/commands/notes/notes_state.h"
#include "desktop/records/command_error.h"
#include "desktop/records/followup_records.h"

namespace avno::desktop::followup {

struct EnabledSources {
  std::set<std::string> packs;
  std::set<std::string> note_collections;
};

EnabledSources enabled_source_sets(std::vector<std::string> stable_ids, std::vector<std::string> collection_ids);
bool is_source_enabled(const EnabledSources& enabled, const records::PassageLocator& locator);

struct EpochCheck {
  std::shared_ptr<std::atomic<std::uint64_t>> epoch;
  std::uint64_t expected = 0;
  bool current() const { return epoch->load() == expected; }
};

struct SelectionResult {
  db::CapturedHistory history;
  std::string fingerprint;
  std::string question;
  records::GroundingCandidates prepared;  // no referenced passages
  std::vector<records::IncludedPassage> reused;
};

// Reads the path back and decides which earlier passages the question reuses.
std::expected<SelectionResult, CommandError> select_followup_sources(const Request& request,
                                                                     const std::shared_ptr<db::ChatDb>& chat_db,
                                                                     const EnabledSources& enabled,
                                                                     const EpochCheck& epoch);

// Where cited notes are read again: the notes handle (absent when notes are unavailable), the
// collections whose index can be searched now, and the application, whose notes state queues a
// collection whose passage could not be read.
struct NoteAccess {
  shell::App* app = nullptr;
  std::optional<notes::NotesSearchHandle> notes;
  std::set<std::string> usable;
};
NoteAccess note_access(shell::App& app);

// One earlier passage read again from its loaded pack or from its enabled note collection; none
// when the pack is not loaded, the collection is not enabled, the passage is gone, its note no
// longer reads back as indexed, or its text no longer matches the recorded spans.
std::expected<std::optional<records::ReferencedPassage>, CommandError> reload_included_passage(
    const records::IncludedPassage& passage, const knowledge::State& knowledge, const EnabledSources& enabled,
    const NoteAccess& notes, const EpochCheck& epoch);

// Stores the selection in the window's entry when nothing changed and the entry still holds the
// token; answers the token.
std::expected<std::string, CommandError> store_followup_selection(State& state, const chat_db::ChatDbState& db_state,
                                                                  const db::CapturedHistory& history,
                                                                  FollowupSelection selection,
                                                                  const std::string& window, const std::string& token,
                                                                  const std::shared_ptr<db::ChatDb>& chat_db,
                                                                  const EpochCheck& epoch);

// The command body.
std::expected<std::string, CommandError> conversation_resolve_followup(State& state, knowledge::State& knowledge,
                                                                       const chat_db::ChatDbState& db_state,
                                                                       NoteAccess notes,
                                                                       std::shared_ptr<std::atomic<std::uint64_t>> epoch,
                                                                       const std::string& window, Request request);

}  // namespace avno::desktop::followup
