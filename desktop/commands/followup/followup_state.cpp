/*
 * Hands a window's stored selection over once, provided that the token, the database pointer and
 * the fingerprint of the given messages all agree.
 */
#include "desktop/commands/followup/followup_state.h"

namespace avno::desktop::followup {

std::expected<FollowupSelection, CommandError> take_followup_selection(
    State& state, const std::string& window, const std::string& token, const std::shared_ptr<db::ChatDb>& chat_db,
    std::span<const ::avno::conversation::HistoryMessage> messages) {
  // Computed before locking, which keeps hashing outside the mutex.
  const std::string fingerprint = ::avno::conversation::history_fingerprint(messages);
  auto entries = state.entries.lock();
  if (!entries) return std::unexpected(CommandError::named("followup", std::string(kStateUnavailable)));
  auto it = (*entries)->find(window);
  if (it == (*entries)->end() || it->second.token != token || it->second.chat_db != chat_db ||
      !it->second.selection || it->second.selection->history_fingerprint != fingerprint)
    return std::unexpected(
        CommandError::named("stale", "Source selection expired or conversation changed; retry the reply"));
  FollowupSelection taken = std::move(*it->second.selection);
  // A moved-from optional still holds a value, so without this reset a second take could pass the
  // selection test.
  it->second.selection.reset();
  return taken;
}

}  // namespace avno::desktop::followup
