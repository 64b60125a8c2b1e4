/*
 * Answers, with reads alone, whether the messages stored in SQLite still form the conversation a
 * caller captured earlier. snapshot_matches drives most of it: it looks at the session, the start
 * of the path, the tool turns and then the message rows in chunks, and stops at the first
 * difference. path_contains stands apart and climbs parent links in a single recursive query. A
 * failed query or an unreadable value comes back as an error, distinct from the answer false.
 * Several statements make up one check, so they describe a single moment only while the caller
 * keeps one transaction open around them.
 */
#include "assistant/db/chat/message_paths.h"

#include <algorithm>
#include <string>

namespace avno::db {
namespace {

// Positions matter here: the identifier is read back as column 0 and the parent as column 2.
// Snapshot rows are compared whole with rows selected this way, so whoever captures them has to
// select the same columns in the same order.
constexpr const char* kColumns = "message_uuid, session_uuid, parent_message_uuid, sender, text, attachments, created_at";
// The recursive query stops at 20001 rows, one more than this, which is how a full path of 20000
// is told from a longer one. The two numbers have to change together.
constexpr std::int64_t kMaxWalk = 20000;

DbResult<json::Uuid> parse_uuid(std::string_view text) {
  auto uuid = json::Uuid::parse(text);
  if (!uuid) return std::unexpected(ChatDbError::uuid(LibraryError{"UUID parsing failed: " + uuid.error(), std::nullopt}));
  return *uuid;
}

// Three gives "?, ?, ?". Zero gives an empty string and so `IN ()`, which SQLite accepts and which
// matches no row.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

std::vector<SqlValue> uuid_params(std::span<const json::Uuid> ids) {
  std::vector<SqlValue> params;
  params.reserve(ids.size());
  for (const auto& id : ids) params.emplace_back(id.to_string());
  return params;
}

}  // namespace

// The query starts at `start` and joins each message to its parent until there is none. UNION ALL
// keeps repeated rows, so a cycle does not end by itself but runs into the LIMIT and is then
// treated like a path that is too long.
DbResult<bool> path_contains(SqliteConnection& connection, const json::Uuid& start, const json::Uuid& target) {
  auto rows = run_sqlite_query(
      connection,
      "WITH RECURSIVE prefix(id, parent) AS (\n        SELECT message_uuid, parent_message_uuid FROM messages WHERE "
      "message_uuid = ?\n        UNION ALL\n        SELECT m.message_uuid, m.parent_message_uuid FROM messages m JOIN "
      "prefix p ON m.message_uuid = p.parent\n        LIMIT 20001) SELECT id FROM prefix",
      {start.to_string()});
  if (!rows) return std::unexpected(std::move(rows.error()));
  // No rows means `start` is not stored, and 20001 rows mean the walk was cut off. In both cases
  // the absence of `target` is unproven, so the answer is true.
  if (rows->empty() || static_cast<std::int64_t>(rows->size()) > kMaxWalk) return true;
  const std::string wanted = target.to_string();
  return std::any_of(rows->begin(), rows->end(), [&](const SqlRow& row) {
    const auto* text = row.empty() ? nullptr : std::get_if<std::string>(&row[0]);
    return text != nullptr && *text == wanted;
  });
}

// Sizes are summed in a first query so that an oversized set is turned down before its contents
// are read. Identifiers that are not stored are simply missing from the map, and the caller has to
// notice that.
DbResult<std::optional<std::map<json::Uuid, SqlRow>>> load_messages_by_ids(SqliteConnection& connection,
                                                                          const std::vector<json::Uuid>& ids,
                                                                          std::int64_t& budget) {
  using Map = std::map<json::Uuid, SqlRow>;
  const std::string list = placeholders(ids.size());
  const auto params = uuid_params(ids);
  auto sum_row = query_first_row(connection,
                                 "SELECT COALESCE(SUM(octet_length(text) + COALESCE(octet_length(attachments), 0)), 0)\n"
                                 "                 FROM messages WHERE message_uuid IN (" + list + ")",
                                 params);
  if (!sum_row) return std::unexpected(std::move(sum_row.error()));
  if (!*sum_row) return std::unexpected(ChatDbError::row("missing row"));
  auto sum = row_integer(**sum_row, 0);
  if (!sum) return std::unexpected(std::move(sum.error()));
  // A sum equal to the budget still fits: with 500 left, 500 bytes load and leave 0, while 501
  // give none.
  if (*sum < 0 || *sum > budget) return std::optional<Map>{};
  auto rows = run_sqlite_query(connection, std::string("SELECT ") + kColumns + " FROM messages WHERE message_uuid IN (" + list + ")",
                               params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  Map out;
  for (SqlRow& row : *rows) {
    auto id_text = row_text(row, 0);
    if (!id_text) return std::unexpected(std::move(id_text.error()));
    // The identifier is parsed before the row is moved into the map, because the move takes the
    // row's values away.
    auto id = parse_uuid(*id_text);
    if (!id) return std::unexpected(std::move(id.error()));
    out.emplace(*id, std::move(row));
  }
  // Charged only once the whole map is built, so an error on the way leaves the caller's budget as
  // it was.
  budget -= *sum;
  return std::optional<Map>(std::move(out));
}

DbResult<bool> first_parent_exists(SqliteConnection& connection, const std::vector<SqlRow>& rows) {
  if (rows.empty()) return false;
  auto parent_text = row_optional_text(rows.front(), 2);
  if (!parent_text) return std::unexpected(std::move(parent_text.error()));
  if (!*parent_text) return false;
  auto parent = parse_uuid(**parent_text);
  if (!parent) return std::unexpected(std::move(parent.error()));
  auto row = query_first_row(connection, std::string("SELECT ") + kColumns + " FROM messages WHERE message_uuid = ?",
                             {parent->to_string()});
  if (!row) return std::unexpected(std::move(row.error()));
  return row->has_value();
}

// Two kinds of nothing are kept apart: an empty optional means there is no such session, while a
// session without a state gives an optional that holds a NULL value.
DbResult<std::optional<SqlValue>> select_conversation_state(SqliteConnection& connection, const json::Uuid& session) {
  auto row = query_first_row(connection, "SELECT conversation_state FROM sessions WHERE session_uuid = ?",
                             {session.to_string()});
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<SqlValue>{};
  if ((*row)->empty()) return std::unexpected(ChatDbError::row("missing column 0"));
  return std::optional<SqlValue>((**row)[0]);
}

// The order by reply_id holds within a batch only; batches follow the order of `ids`. Two results
// can therefore be compared only when they were made from the same list in the same order.
DbResult<std::vector<SqlRow>> select_reply_tool_turns(SqliteConnection& connection, const std::vector<json::Uuid>& ids) {
  std::vector<SqlRow> out;
  for (std::size_t at = 0; at < ids.size(); at += kPathCheckChunk) {
    const auto batch = std::span(ids).subspan(at, std::min(kPathCheckChunk, ids.size() - at));
    auto rows = run_sqlite_query(connection,
                                 "SELECT reply_id, record FROM tool_turns\n                 WHERE reply_id IN (" +
                                     placeholders(batch.size()) + ") ORDER BY reply_id",
                                 uuid_params(batch));
    if (!rows) return std::unexpected(std::move(rows.error()));
    out.insert(out.end(), std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
  }
  return out;
}

DbResult<bool> snapshot_matches(SqliteConnection& connection, const HistorySnapshot& snapshot, bool compare_state) {
  auto state = select_conversation_state(connection, snapshot.session_uuid);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state) return false;
  if (compare_state && **state != snapshot.raw_state) return false;
  // A stored parent above the first captured message means the path no longer begins where the
  // snapshot says it does.
  auto moved = first_parent_exists(connection, snapshot.message_rows);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (*moved) return false;
  auto turns = select_reply_tool_turns(connection, snapshot.message_uuids);
  if (!turns) return std::unexpected(std::move(turns.error()));
  if (*turns != snapshot.tool_turn_rows) return false;
  // The loop below indexes message_rows by positions in message_uuids, so unequal lengths have to
  // end the check here.
  if (snapshot.message_rows.size() != snapshot.message_uuids.size()) return false;
  // One budget serves the entire path: each chunk lowers it, and a path whose chunks together
  // exceed it counts as changed.
  std::int64_t budget = kPathCheckBudget;
  for (std::size_t at = 0; at < snapshot.message_uuids.size(); at += kPathCheckChunk) {
    const std::size_t n = std::min(kPathCheckChunk, snapshot.message_uuids.size() - at);
    const std::vector<json::Uuid> chunk(snapshot.message_uuids.begin() + at, snapshot.message_uuids.begin() + at + n);
    auto loaded = load_messages_by_ids(connection, chunk, budget);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return false;
    for (std::size_t i = 0; i < n; ++i) {
      // The map is ordered by identifier, not by path, so each message is looked up and compared
      // with the row at its path position. In the second chunk, i = 5 belongs to
      // message_rows[105].
      auto found = (*loaded)->find(chunk[i]);
      if (found == (*loaded)->end() || found->second != snapshot.message_rows[at + i]) return false;
    }
  }
  return true;
}

}  // namespace avno::db
