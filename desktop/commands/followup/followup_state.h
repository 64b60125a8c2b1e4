// The managed map of follow-up resolutions: one entry per window, made when the window resolves
// a follow-up under a token, given the selection when the resolution finishes, and emptied when
// the window's preparation takes it (once). Own synchronisation (one poisonable mutex).
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "assistant/conversation/history_check.h"
#include "assistant/db/chat/chat_db.h"
#include "assistant/records/grounding_records.h"
#include "desktop/records/command_error.h"
#include "libs/sync/poison_mutex.h"

namespace avno::desktop::followup {

inline constexpr std::string_view kStateUnavailable = "Follow-up state is unavailable";

struct FollowupSelection {
  std::string history_fingerprint;
  std::string question;
  records::GroundingCandidates candidates;  // referenced: the earlier answer's passages read again
};

struct FollowupEntry {
  std::string token;
  std::optional<FollowupSelection> selection;
  std::shared_ptr<db::ChatDb> chat_db;  // compared by identity
};

struct State {
  sync::PoisonMutex<std::map<std::string, FollowupEntry>> entries;
};

// The window's selection, moved out when it was stored under `token` against this database and
// still fits `messages`. Errors: "followup" "Follow-up state is unavailable"; "stale" "Source
// selection expired or conversation changed; retry the reply".
std::expected<FollowupSelection, CommandError> take_followup_selection(
    State& state, const std::string& window, const std::string& token, const std::shared_ptr<db::ChatDb>& chat_db,
    std::span<const ::avno::conversation::HistoryMessage> messages);

}  // namespace avno::desktop::followup
