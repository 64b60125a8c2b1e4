/*
 * Finds the sources for a follow-up question and leaves them in the window's entry for the next
 * preparation. conversation_resolve_followup claims the entry under the request's token, selects
 * candidates from the captured history, reads the reused passages again and stores the result. The
 * entries mutex is held only for the claim and the final store, so a newer token can replace the
 * claim in between, and the older store then fails. Epoch checks between the steps end cancelled
 * work early.
 */
#include "desktop/commands/followup/resolve_followup.h"

#include <limits>

#include "assistant/conversation/followup.h"
#include "assistant/conversation/grounding_candidates.h"
#include "assistant/retrieval/grounded.h"
#include "assistant/retrieval/pack_index.h"
#include "assistant/retrieval/pack_search.h"
#include "assistant/retrieval/passage.h"
#include "desktop/commands/chat_db/chat_db_task.h"
#include "desktop/commands/chat_db/chat_store_commands.h"
#include "desktop/commands/knowledge/knowledge_retrieve.h"
#include "desktop/commands/knowledge/pack_reconcile.h"
#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_retrieval.h"
#include "libs/json/schema.h"
#include "libs/log/backend_log.h"
#include "shell/runtime.h"

namespace avno::desktop::followup {

namespace prep = ::avno::conversation;

namespace {

constexpr std::size_t kMaxPathIds = 20000;
// This is 32 MiB, compared with size(), so it limits bytes rather than characters; a question of
// exactly this size passes.
constexpr std::size_t kMaxQuestionBytes = 33554432;

CommandError followup_error(std::string text) { return CommandError::named("followup", std::move(text)); }
CommandError cancelled() { return CommandError::named("cancelled", "Follow-up cancelled"); }
CommandError changed_meanwhile() {
  return CommandError::named("stale", "Conversation changed while selecting sources; retry the reply");
}

// The evidence records as stored; an entry that does not read as one is left out.
std::vector<records::AnswerEvidence> stored_evidence(const records::ConversationStateRecord& state) {
  std::vector<records::AnswerEvidence> out;
  for (const auto& value : state.evidence)
    if (auto entry = json::from_value<records::AnswerEvidence>(value)) out.push_back(std::move(*entry));
  return out;
}

}  // namespace

EnabledSources enabled_source_sets(std::vector<std::string> stable_ids, std::vector<std::string> collection_ids) {
  // Move iterators take the strings out of the by-value vectors instead of copying them.
  return {{std::make_move_iterator(stable_ids.begin()), std::make_move_iterator(stable_ids.end())},
          {std::make_move_iterator(collection_ids.begin()), std::make_move_iterator(collection_ids.end())}};
}

bool is_source_enabled(const EnabledSources& enabled, const records::PassageLocator& locator) {
  if (const auto* pack = std::get_if<records::PackPassageLocator>(&locator.locator))
    return enabled.packs.contains(pack->dataset_id);
  // Whatever is not a pack locator is read as a note locator. If the variant gained a third kind,
  // std::get would throw here.
  return enabled.note_collections.contains(std::get<records::NotePassageLocator>(locator.locator).collection_id);
}

std::expected<SelectionResult, CommandError> select_followup_sources(const Request& request,
                                                                     const std::shared_ptr<db::ChatDb>& chat_db,
                                                                     const EnabledSources& enabled,
                                                                     const EpochCheck& epoch) {
  if (!epoch.current()) return std::unexpected(cancelled());
  auto history = db::capture_conversation_history(*chat_db, request.session_uuid, request.path);
  if (!history) return std::unexpected(chat_db::to_command_error(std::move(history.error())));
  // An empty history is refused ahead of the back() call below, which needs at least one message.
  if (history->messages.empty()) return std::unexpected(followup_error("Missing current question"));
  const auto messages = db::history_messages(history->messages);
  if (messages.back().sender != prep::Sender::user)
    return std::unexpected(followup_error("Follow-up must end at a user question"));
  if (!epoch.current()) return std::unexpected(cancelled());
  const auto evidence = stored_evidence(history->state);
  std::vector<records::GroundedExcerpt> searched;
  // This default limit holds only when the request brings no candidates; otherwise the request's
  // own limit replaces it.
  std::uint64_t max_bytes = prep::kMaxCandidateTextBytes;
  if (request.candidates) {
    max_bytes = request.candidates->max_utf8_bytes;
    // Excerpts from sources that are not enabled are left out before the byte limit is applied, so
    // they take no room from the others.
    for (const auto& excerpt : request.candidates->searched)
      if (is_source_enabled(enabled, excerpt.locator)) searched.push_back(excerpt);
  }
  // The first argument is empty because no earlier passage has been read again yet;
  // conversation_resolve_followup appends those to the referenced list later.
  auto prepared = prep::prepare_grounding_sources({}, std::move(searched), max_bytes);
  if (!prepared) return std::unexpected(followup_error(std::move(prepared.error())));
  // These are only records of earlier passages, chosen with the help of the searched excerpts.
  // Their text is read again from the source before use.
  auto reused = prep::resolve_followup_sources(messages, evidence, request.question, prepared->searched);
  // take_followup_selection computes the same fingerprint from its own messages and compares the
  // two, so both sides must use the same function.
  std::string fingerprint = prep::history_fingerprint(messages);
  if (!epoch.current()) return std::unexpected(cancelled());
  return SelectionResult{std::move(*history), std::move(fingerprint), request.question, std::move(*prepared),
                         std::move(reused)};
}

// Collects what reading notes needs. Without a notes state the usable set stays empty and the
// handle unset, so reload_included_passage answers nullopt for note passages while packs still
// work.
NoteAccess note_access(shell::App& app) {
  NoteAccess access{&app, std::nullopt, {}};
  if (auto notes_state = app.states().try_state<notes::State>()) {
    for (auto& id : notes::notes_retrieval_snapshot(*notes_state)) access.usable.insert(std::move(id));
    access.notes = notes::clone_notes_handle(*notes_state);
  }
  return access;
}

// Reads one earlier passage again from its pack or note collection. An empty optional means that
// the passage can no longer be had and may be skipped; an error means cancellation or a failed
// read. For packs the enabled test is left to the caller, while the note branch makes its own.
std::expected<std::optional<records::ReferencedPassage>, CommandError> reload_included_passage(
    const records::IncludedPassage& passage, const knowledge::State& knowledge, const EnabledSources& enabled,
    const NoteAccess& notes, const EpochCheck& epoch) {
  constexpr std::string_view kReloadCancelled = "Knowledge reload cancelled";
  auto reload_cancelled = [&] { return CommandError::named("cancelled", std::string(kReloadCancelled)); };
  if (!epoch.current()) return std::unexpected(reload_cancelled());
  std::vector<retrieval::PackSearchHit> pack_hits;
  std::vector<retrieval::NoteSearchHit> note_hits;
  if (const auto* pack = std::get_if<records::PackPassageLocator>(&passage.locator.locator)) {
    // The lock lasts to the end of this branch because the iterator and the index it leads to
    // belong to the map.
    auto loaded = knowledge.loaded_packs->lock_ignoring_poison();
    auto it = loaded->find(pack->dataset_id);
    if (it == loaded->end()) return std::nullopt;
    auto row = retrieval::load_pack_passage(*it->second.index, passage.locator);
    if (!row) return std::unexpected(knowledge::knowledge_command_error(row.error()));
    // The read succeeded but found no such passage, which is not an error.
    if (!*row) return std::nullopt;
    pack_hits.push_back({pack->dataset_id, std::move(**row)});
  } else {
    const auto& note = std::get<records::NotePassageLocator>(passage.locator.locator);
    // The collection must be enabled by the request and usable in the snapshot taken by
    // note_access, and there must be a notes handle to read through.
    if (!enabled.note_collections.contains(note.collection_id) || !notes.usable.contains(note.collection_id) ||
        !notes.notes)
      return std::nullopt;
    auto chunk = notes::load_note_passages(*notes.notes, note);
    if (!chunk) {
      // The index could not give the passage back: it is rebuilt before the next search.
      if (notes.app) {
        if (auto state = notes.app->states().try_state<notes::State>())
          notes::invalidate_collection_index(*notes.app, *state, note.collection_id);
      }
      // Unlike a pack failure, a note failure is only logged; the passage then counts as absent.
      log::write_backend_log("Knowledge", "Notes passage reload unavailable: " + chunk.error().text());
      return std::nullopt;
    }
    if (!*chunk) return std::nullopt;
    note_hits.push_back(std::move(**chunk));
  }
  // Checked again because the load above may have taken long enough for a cancellation to arrive.
  if (!epoch.current()) return std::unexpected(reload_cancelled());
  // The checks hold a plain pointer into the optional handle, so the NoteAccess must outlive them.
  const knowledge::ExcerptChecks checks{notes.app, notes.notes ? &*notes.notes : nullptr, epoch.epoch, epoch.expected,
                                        kReloadCancelled};
  // One of the two lists holds a single hit and the other is empty, depending on the branch taken
  // above.
  auto excerpts = knowledge::gather_grounded_excerpts(checks, std::move(pack_hits), std::move(note_hits));
  if (!excerpts) return std::unexpected(std::move(excerpts.error()));
  if (excerpts->empty()) return std::nullopt;
  auto& excerpt = excerpts->back();
  // The excerpt is matched against the recorded passage. If its text no longer yields that
  // passage, the passage is left out rather than replaced by other text.
  auto texts = retrieval::passage_from_locator(passage, excerpt.text);
  if (!texts) return std::nullopt;
  if (!epoch.current()) return std::unexpected(reload_cancelled());
  return records::ReferencedPassage{passage, std::move(excerpt.source), std::move(*texts)};
}

// Puts the finished selection into the entry claimed earlier, if nothing has moved since. The
// conversation and database checks run before the entries mutex is taken, so other windows do not
// wait for the store.
std::expected<std::string, CommandError> store_followup_selection(State& state, const chat_db::ChatDbState& db_state,
                                                                  const db::CapturedHistory& history,
                                                                  FollowupSelection selection,
                                                                  const std::string& window, const std::string& token,
                                                                  const std::shared_ptr<db::ChatDb>& chat_db,
                                                                  const EpochCheck& epoch) {
  if (!epoch.current()) return std::unexpected(cancelled());
  // Needed although the candidates were prepared earlier, since referenced passages have been
  // appended to them since.
  if (auto valid = prep::validate_grounding_candidates(selection.candidates); !valid)
    return std::unexpected(followup_error(std::move(valid.error())));
  auto unchanged = db::verify_conversation_unchanged(*chat_db, history);
  if (!unchanged) return std::unexpected(chat_db::to_command_error(std::move(unchanged.error())));
  if (!*unchanged) return std::unexpected(changed_meanwhile());
  auto open = chat_db::clone_open_chat_db(db_state);
  if (!open) return std::unexpected(std::move(open.error()));
  if (*open != chat_db) return std::unexpected(changed_meanwhile());
  auto entries = state.entries.lock();
  if (!entries) return std::unexpected(followup_error(std::string(kStateUnavailable)));
  // Waiting for the mutex may have let a cancellation in, so the epoch is read once more while it
  // is held.
  if (!epoch.current()) return std::unexpected(cancelled());
  auto it = (*entries)->find(window);
  // If a window claims token A and then token B, the entry holds B when A's work arrives here. A
  // is refused and B's entry stays untouched.
  if (it == (*entries)->end() || it->second.token != token)
    return std::unexpected(CommandError::named("stale", "Source question was superseded"));
  it->second.selection = std::move(selection);
  return token;
}

std::expected<std::string, CommandError> conversation_resolve_followup(State& state, knowledge::State& knowledge,
                                                                       const chat_db::ChatDbState& db_state,
                                                                       NoteAccess notes,
                                                                       std::shared_ptr<std::atomic<std::uint64_t>> epoch,
                                                                       const std::string& window, Request request) {
  // All input limits are checked before any state is touched, and they share one message. A path
  // of 20000 ids passes; an empty one or one of 20001 is refused.
  if (!json::Uuid::parse(request.token) || request.path.empty() || request.path.size() > kMaxPathIds ||
      request.question.size() > kMaxQuestionBytes)
    return std::unexpected(followup_error("Please restate the source question with its subject or document name"));
  auto open = chat_db::clone_open_chat_db(db_state);
  if (!open) return std::unexpected(std::move(open.error()));
  // The expected epoch comes from the request instead of being read now, so a cancellation that
  // arrived before this command started still counts.
  const EpochCheck check{std::move(epoch), request.cancellation_epoch};
  if (!check.current()) return std::unexpected(cancelled());
  {
    // This scope releases the mutex before the long work. Holding it further would block
    // store_followup_selection, which locks the same mutex while this call waits for it.
    auto entries = state.entries.lock();
    if (!entries) return std::unexpected(followup_error(std::string(kStateUnavailable)));
    if (!check.current()) return std::unexpected(cancelled());
    auto it = (*entries)->find(window);
    // A token is good for one attempt: the entry stays after a failure, so repeating the token is
    // refused. A different token replaces the entry along with any selection it held.
    if (it != (*entries)->end() && it->second.token == request.token)
      return std::unexpected(followup_error("This source selection was already attempted; retry the reply"));
    (**entries)[window] = FollowupEntry{request.token, std::nullopt, *open};
  }
  // Moves both id lists out of the request; select_followup_sources reads only other fields of it.
  const auto enabled = enabled_source_sets(std::move(request.enabled_stable_ids),
                                           std::move(request.enabled_note_collection_ids));
  auto& runtime = shell::Runtime::global();
  auto selected = runtime.run_blocking([&] { return select_followup_sources(request, *open, enabled, check); });
  // The outer result tells whether the task itself ran; the inner one carries the answer of
  // select_followup_sources.
  if (!selected) return std::unexpected(followup_error("Source selection task failed"));
  if (!*selected) return std::unexpected(std::move(selected->error()));
  auto& result = **selected;
  // The candidates are moved out, but the captured history stays in the result because the final
  // store compares against it.
  FollowupSelection selection{result.fingerprint, result.question, std::move(result.prepared)};
  for (const auto& passage : result.reused) {
    if (!check.current()) return std::unexpected(cancelled());
    if (!is_source_enabled(enabled, passage.locator)) continue;
    auto reloaded = runtime.run_blocking([&] { return reload_included_passage(passage, knowledge, enabled, notes, check); });
    // A failed task is turned into an ordinary reload error, so the handling below logs and skips
    // it like the others.
    auto outcome = reloaded ? std::move(*reloaded)
                            : std::expected<std::optional<records::ReferencedPassage>, CommandError>(
                                  std::unexpected(CommandError::named("retrieval_thread", "Knowledge reload task failed")));
    if (!outcome) {
      // Only cancellation ends the whole resolution. Any other error costs one passage: if the
      // second of three fails, the first and third can still be offered.
      if (outcome.error().name == "cancelled") return std::unexpected(std::move(outcome.error()));
      log::write_backend_log("Conversation", "Source reload skipped: " + outcome.error().message);
      continue;
    }
    if (*outcome) selection.candidates.referenced.push_back(std::move(**outcome));
  }
  // The selection is moved away inside the task, so it must not be read after this point.
  auto stored = runtime.run_blocking([&] {
    return store_followup_selection(state, db_state, result.history, std::move(selection), window, request.token,
                                    *open, check);
  });
  if (!stored) return std::unexpected(followup_error("Source selection validation task failed"));
  return std::move(*stored);
}

}  // namespace avno::desktop::followup
