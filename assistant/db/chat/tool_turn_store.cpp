/*
 * Keeps each reply's tool turn as a sealed JSON record in one table row and works out what can
 * still be done with it. Writing goes from a turn to JSON to an encrypted blob to the upsert;
 * reading runs the same path backwards, and a row that can't be opened is an error, not a missing
 * turn. Views pass the turn to the derivation together with a set of checks, which compare its
 * changes with the stored to-dos through a reader. The reader decides whether those reads belong
 * to the caller's transaction or stand alone. Nothing is cached, so a view holds just for the
 * moment it was read.
 */
#include "assistant/db/chat/tool_turn_store.h"

#include <algorithm>

#include "assistant/db/chat/chat_sealing.h"
#include "assistant/db/chat/todo_store.h"

namespace avno::db {
namespace {

constexpr std::string_view kGetTurn = "SELECT record FROM tool_turns WHERE reply_id = ?";
// On conflict the source_id column is left alone, though the new record may carry another source
// id inside its JSON. Lookups by source go by the column, so a reply stays filed under the request
// it was first saved with.
constexpr std::string_view kUpsertTurn =
    "INSERT INTO tool_turns (reply_id, source_id, record) VALUES (?, ?, ?)\n"
    "             ON CONFLICT(reply_id) DO UPDATE SET record = excluded.record";
constexpr std::string_view kTurnsBySource = "SELECT reply_id, record FROM tool_turns WHERE source_id = ?";
// A turn row doesn't hold its session, so the session comes from the reply's message row. A turn
// whose reply has no message row is left out by the join.
constexpr std::string_view kSessionTurns =
    "SELECT t.reply_id, t.record FROM tool_turns t\n"
    "                 JOIN messages m ON m.message_uuid = t.reply_id\n"
    "                 WHERE m.session_uuid = ?";
// Bounds the placeholders in one statement, since SQLite limits how many parameters a statement
// can bind.
constexpr std::size_t kIdsPerStatement = 100;

DbResult<records::StoredTurn> open_column(const SqlRow& row, std::size_t column, std::span<const std::uint8_t> key) {
  auto blob = row_blob(row, column);
  if (!blob) return std::unexpected(std::move(blob.error()));
  return open_tool_turn_record(*blob, key);
}

// Keeps three outcomes apart: a failed query or unreadable record is an error, no row is an empty
// optional, and a row gives the turn. Expects the record in column 0.
DbResult<std::optional<records::StoredTurn>> open_optional(DbResult<std::optional<SqlRow>> row,
                                                           std::span<const std::uint8_t> key) {
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<records::StoredTurn>{};
  auto turn = open_column(**row, 0, key);
  if (!turn) return std::unexpected(std::move(turn.error()));
  return std::optional<records::StoredTurn>(std::move(*turn));
}

DbResult<json::Uuid> uuid_column(const SqlRow& row, std::size_t column) {
  auto text = row_text(row, column);
  if (!text) return std::unexpected(std::move(text.error()));
  auto uuid = json::Uuid::parse(*text);
  if (!uuid) return std::unexpected(ChatDbError::uuid(LibraryError{"UUID parsing failed: " + uuid.error(), std::nullopt}));
  return *uuid;
}

// Expects the reply id in column 0 and the record in column 1. One bad id or record fails the
// whole list, so callers don't get a silently shortened one.
DbResult<std::vector<ReplyTurn>> open_pairs(DbResult<std::vector<SqlRow>> rows, std::span<const std::uint8_t> key) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ReplyTurn> turns;
  turns.reserve(rows->size());
  for (const SqlRow& row : *rows) {
    auto reply = uuid_column(row, 0);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto turn = open_column(row, 1, key);
    if (!turn) return std::unexpected(std::move(turn.error()));
    turns.emplace_back(*reply, std::move(*turn));
  }
  return turns;
}

// Folds A to Z and compares other bytes exactly: "Buy bread" equals "buy BREAD", but an accented
// capital differs from its small letter. The size test comes first because std::equal reads as
// many characters from b as a has.
bool ascii_iequal(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// The checks of a turn's changes against the stored to-dos, read through `Reader` (one to-do
// by id, or all of them).
template <class Reader>
struct TurnChecks {
  using Error = ChatDbError;
  Reader read;

  // True when the to-do still has the content the change gave it. A deleted to-do answers false,
  // and so does a change without an after state, which has nothing to compare.
  std::expected<bool, Error> reload_todo_for_change(const records::TodoChange& change) {
    if (!change.after) return false;
    auto stored = read.get(change.after->id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return *stored && records::same_todo_content(**stored, *change.after);
  }

  // Whether every offered change could still be applied as offered.
  std::expected<bool, Error> check_todo_changes_current(const std::vector<records::TodoChange>& changes) {
    // Filled at the first creation whose id is free, so a check made up of edits doesn't load the
    // whole list.
    std::optional<std::vector<records::Todo>> all;  // read at most once per check
    for (const records::TodoChange& change : changes) {
      if (!change.after) continue;
      auto stored = read.get(change.after->id);
      if (!stored) return std::unexpected(std::move(stored.error()));
      // An edit fits while the to-do exists with the content the offer started from. If it is gone
      // or differs, applying the offer would overwrite something the user did later.
      if (change.before) {
        if (!*stored || !records::same_todo_content(**stored, *change.before)) return false;
        continue;
      }
      // A creation needs its id to be unused.
      if (*stored) return false;
      if (!all) {
        auto listed = read.all();
        if (!listed) return std::unexpected(std::move(listed.error()));
        all = std::move(*listed);
      }
      // The user made the same to-do meanwhile.
      const bool made = std::any_of(all->begin(), all->end(), [&](const records::Todo& t) {
        // The time bound separates a to-do made since the offer from an older namesake. For an
        // offer created at 900, a same-titled to-do from 1000 makes it stale; for an offer created
        // at 5000, that to-do doesn't count.
        return t.created_at_ms >= change.after->created_at_ms && ascii_iequal(t.title, change.after->title);
      });
      if (made) return false;
    }
    return true;
  }
};

// Borrows the connection and key, so it must not outlive the call that made it. Its reads see what
// the caller's transaction has already written.
struct TxReader {
  SqliteConnection& connection;
  std::span<const std::uint8_t> key;
  DbResult<std::optional<records::Todo>> get(const json::Uuid& id) { return get_todo_record_tx(connection, key, id); }
  DbResult<std::vector<records::Todo>> all() { return list_todo_records_tx(connection, key); }
};

struct SharedReader {
  ChatDb& db;
  DbResult<std::optional<records::Todo>> get(const json::Uuid& id) { return get_todo_record(db, id); }
  DbResult<std::vector<records::Todo>> all() { return list_todos(db); }
};

}  // namespace

DbResult<std::vector<std::uint8_t>> seal_tool_turn_record(const records::StoredTurn& turn,
                                                          std::span<const std::uint8_t> key) {
  const std::string json = records::serialize_stored_turn(turn);
  return encrypt_blob(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), key);
}

DbResult<records::StoredTurn> open_tool_turn_record(std::span<const std::uint8_t> blob,
                                                    std::span<const std::uint8_t> key) {
  auto text = decrypt_blob(blob, key);
  if (!text) return std::unexpected(std::move(text.error()));
  auto turn = records::parse_stored_turn(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  // Decryption has succeeded by here, so this failure means the plain text is not a valid turn and
  // is reported as a JSON error.
  if (!turn) return std::unexpected(ChatDbError::serde_json(LibraryError{turn.error().text(), std::nullopt}));
  return std::move(*turn);
}

DbResult<std::optional<records::StoredTurn>> get_tool_turn(ChatDb& db, const json::Uuid& reply_id) {
  return open_optional(backend_query_row(db.backend(), kGetTurn, {reply_id.to_string()}), db.key());
}

DbResult<std::optional<records::StoredTurn>> get_tool_turn_tx(SqliteConnection& connection,
                                                              std::span<const std::uint8_t> key,
                                                              const json::Uuid& reply_id) {
  return open_optional(query_first_row(connection, kGetTurn, {reply_id.to_string()}), key);
}

DbResult<void> upsert_tool_turn_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                   const json::Uuid& reply_id, const json::Uuid& source_id,
                                   const records::StoredTurn& turn) {
  // Sealed before the statement runs, so a sealing failure leaves the row as it was.
  auto sealed = seal_tool_turn_record(turn, key);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto done = run_sqlite_execute(connection, kUpsertTurn,
                                 {reply_id.to_string(), source_id.to_string(), SqlBlob(std::move(*sealed))});
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

DbResult<std::vector<ReplyTurn>> list_tool_turns_by_source_tx(SqliteConnection& connection,
                                                              std::span<const std::uint8_t> key,
                                                              const json::Uuid& source_id) {
  return open_pairs(run_sqlite_query(connection, kTurnsBySource, {source_id.to_string()}), key);
}

DbResult<std::vector<ReplyTurn>> list_session_tool_turns(ChatDb& db, const json::Uuid& session_id) {
  return open_pairs(backend_query(db.backend(), kSessionTurns, {session_id.to_string()}), db.key());
}

DbResult<std::map<json::Uuid, records::StoredTurn>> load_tool_turns_by_reply_ids(ChatDb& db,
                                                                                 const std::vector<json::Uuid>& ids) {
  std::map<json::Uuid, records::StoredTurn> turns;
  // 250 ids give statements of 100, 100 and 50; an empty list runs none. A failing statement drops
  // what the earlier ones loaded.
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    const std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
    std::string marks;
    std::vector<SqlValue> params;
    for (std::size_t i = 0; i < count; ++i) {
      marks += i == 0 ? "?" : ", ?";
      params.emplace_back(ids[start + i].to_string());
    }
    auto rows = open_pairs(
        backend_query(db.backend(), "SELECT reply_id, record FROM tool_turns WHERE reply_id IN (" + marks + ")", params),
        db.key());
    if (!rows) return std::unexpected(std::move(rows.error()));
    // An id repeated in different batches is read again and replaces its own entry.
    for (auto& [reply, turn] : *rows) turns.insert_or_assign(reply, std::move(turn));
  }
  return turns;
}

DbResult<bool> withdraw_source_offers_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                         const json::Uuid& source_id) {
  // The rows are all read and opened before the first write, so the loop doesn't update a table it
  // is still reading.
  auto turns = list_tool_turns_by_source_tx(connection, key, source_id);
  if (!turns) return std::unexpected(std::move(turns.error()));
  bool withdrew = false;
  for (auto& [reply, turn] : *turns) {
    if (turn.offer != records::TurnOfferState::offered) continue;
    turn.offer = records::TurnOfferState::withdrawn;
    // Passing the record's own source id is harmless, as the row exists and the upsert keeps its
    // column. An error here leaves earlier withdrawals in the transaction for the caller to roll
    // back.
    if (auto written = upsert_tool_turn_tx(connection, key, reply, turn.source_id, turn); !written)
      return std::unexpected(std::move(written.error()));
    withdrew = true;
  }
  return withdrew;
}

DbResult<records::ToolTurnView> tool_turn_view_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                                  const records::StoredTurn& turn) {
  TurnChecks<TxReader> checks{TxReader{connection, key}};
  return records::derive_tool_turn_view(turn, checks);
}

DbResult<records::ToolTurnView> tool_turn_view(ChatDb& db, const records::StoredTurn& turn) {
  TurnChecks<SharedReader> checks{SharedReader{db}};
  return records::derive_tool_turn_view(turn, checks);
}

DbResult<std::map<std::string, records::ToolTurnView>> session_tool_turn_views(ChatDb& db,
                                                                               const json::Uuid& session_id) {
  auto turns = list_session_tool_turns(db, session_id);
  if (!turns) return std::unexpected(std::move(turns.error()));
  std::map<std::string, records::ToolTurnView> views;
  // Views are derived one after another with their own reads, so a to-do changed midway can show
  // in later views and not in earlier ones. The first error gives up the whole map.
  for (const auto& [reply, turn] : *turns) {
    auto view = tool_turn_view(db, turn);
    if (!view) return std::unexpected(std::move(view.error()));
    views.emplace(reply.to_string(), *view);
  }
  return views;
}

}  // namespace avno::db
