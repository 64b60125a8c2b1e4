/*
 * Stores the passages behind a saved answer through a chain of checks that ends in one write. It
 * captures the conversation again with the answer added, compares that with the earlier capture,
 * matches passages to the answer's sources, then builds and encodes the new state. A failed check
 * gives false; a failed capture, encoding or write gives an error.
 */
#include "assistant/db/chat/answer_evidence.h"

#include <algorithm>

#include "assistant/conversation/evidence.h"
#include "assistant/db/chat/answer_sources.h"
#include "assistant/retrieval/source_identity.h"

namespace avno::db {

namespace {

// The prepared capture is still the start of the new one: same stored state, same rows.
bool capture_extends(const HistorySnapshot& prepared, const HistorySnapshot& now) {
  if (prepared.raw_state != now.raw_state) return false;
  const auto& before = prepared.message_rows;
  const auto& after = now.message_rows;
  // The size test must come first, since std::equal reads as many rows from after as before holds.
  // Four equal rows followed by a fifth pass.
  return after.size() >= before.size() && std::equal(before.begin(), before.end(), after.begin());
}

}  // namespace

DbResult<bool> retain_answer_evidence(ChatDb& db, const CapturedHistory& history, const json::Uuid& answer,
                                      std::vector<records::IncludedPassage> passages) {
  if (!conversation::validate_included_passages(passages)) return false;
  auto path = history.snapshot.message_uuids;
  // The answer goes last because messages.back() is later read as the answer.
  path.push_back(answer);
  auto now = capture_conversation_history(db, history.snapshot.session_uuid, path);
  if (!now) return std::unexpected(std::move(now.error()));
  if (!capture_extends(history.snapshot, now->snapshot)) return false;
  if (now->messages.empty()) return std::unexpected(ChatDbError::unsupported_operation("Missing saved answer"));
  const auto sources = split_answer_sources(now->messages.back().text).sources;
  if (sources.empty()) return false;
  const bool all_sourced = std::all_of(passages.begin(), passages.end(), [&](const auto& passage) {
    return std::any_of(sources.begin(), sources.end(),
                       [&](const auto& source) { return retrieval::locator_matches_source(passage.locator, source); });
  });
  if (!all_sourced) return false;
  // Moves the passages away, so the source check has to precede it.
  if (!conversation::build_answer_evidence(now->state, history_messages(now->messages), std::move(passages)))
    return false;
  auto value = encode_conversation_state(db.key(), now->state);
  if (!value) return std::unexpected(std::move(value.error()));
  // Encoding is already done, so the transaction holds the lock only for the update.
  return run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) {
    return update_conversation_state_tx(connection, *value, now->snapshot);
  });
}

}  // namespace avno::db
