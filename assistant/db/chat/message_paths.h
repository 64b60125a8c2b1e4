// Read-only checks that tie stored messages to a captured conversation path. They run on a
// connection the caller already holds (normally inside an immediate transaction), compare
// stored values without decrypting them, and change nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "assistant/db/backend/sqlite_backend.h"
#include "libs/json/uuid.h"

namespace avno::db {

// What a conversation check compares: the parts of a captured conversation, as read then.
struct HistorySnapshot {
  json::Uuid session_uuid;
  SqlValue raw_state;                    // sessions.conversation_state (NULL or a blob)
  std::vector<json::Uuid> message_uuids; // the path, first message first
  std::vector<SqlRow> message_rows;      // the stored columns of the same messages
  std::vector<SqlRow> tool_turn_rows;    // select_reply_tool_turns of the path
};

inline constexpr std::int64_t kPathCheckBudget = 33554432;  // stored bytes per check
inline constexpr std::size_t kPathCheckChunk = 100;          // messages per statement

// False only when the whole parent path of `start` (at most 20000 messages) is known and does
// not hold `target`; an unknown start, a longer path or a cycle answers true.
DbResult<bool> path_contains(SqliteConnection& connection, const json::Uuid& start, const json::Uuid& target);
// The raw rows of the stored messages among `ids`, by identifier, when their stored bytes fit
// `budget` (which is then reduced by them); none when they do not (budget unchanged).
DbResult<std::optional<std::map<json::Uuid, SqlRow>>> load_messages_by_ids(SqliteConnection& connection,
                                                                          const std::vector<json::Uuid>& ids,
                                                                          std::int64_t& budget);
// Whether the first row's parent message is stored (false for no rows or no parent).
DbResult<bool> first_parent_exists(SqliteConnection& connection, const std::vector<SqlRow>& rows);

// None when the session row is absent, else its conversation_state value.
DbResult<std::optional<SqlValue>> select_conversation_state(SqliteConnection& connection, const json::Uuid& session);
// The (reply_id, record) rows of the tool turns of `ids`, in batches of 100 ordered by reply_id.
DbResult<std::vector<SqlRow>> select_reply_tool_turns(SqliteConnection& connection, const std::vector<json::Uuid>& ids);

// Whether the stored conversation still matches `snapshot`: the session exists, its state is
// unchanged (only with `compare_state`), the path still starts at the beginning, the tool
// turns and every message row are unchanged value for value. Messages added later do not count.
DbResult<bool> snapshot_matches(SqliteConnection& connection, const HistorySnapshot& snapshot, bool compare_state);

}  // namespace avno::db
