// How stored history messages become the chat messages of a prompt: the message text (sources
// block, reasoning and to-do blocks removed from answers), attachment metadata, the memory
// section of the system message, the grounded context and the replies' tool turns.
// Start from prepare.h for the whole preparation. Pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/conversation/history_check.h"
#include "assistant/records/llm_records.h"
#include "assistant/records/todo_records.h"

namespace avno::conversation {

using ToolTurns = std::map<json::Uuid, records::StoredTurn>;

// The knowledge context of a turn: its text, and the history message of the earlier question it
// belongs to (none: the current question).
struct GroundedContextText {
  std::string text;
  std::optional<json::Uuid> earlier_question;
};

// The text a user message (NUL characters removed) or an answer (sources dropped, hidden blocks
// removed) contributes.
std::string history_message_text(const HistoryMessage& message);
// The text, then for a message with attachments a line feed and the attachment metadata line.
std::string render_history_content(const HistoryMessage& message);
// The note appended to a reply that has a to-do tool turn (empty when there is nothing to say).
std::string todo_turn_history_note(const records::StoredTurn& turn);

// The system message (with the memory section when a memory text is given), one message per
// history message, and the current message.
std::vector<records::ChatMessage> compose_prompt_messages(const std::string& system,
                                                          const std::optional<std::string>& memory,
                                                          std::span<const HistoryMessage> slice,
                                                          const std::string& current);
// compose_prompt_messages, with the grounded context put before its question and the replies
// that have tool turns rendered as their calls and tool results.
std::vector<records::ChatMessage> render_prompt_messages(const std::string& system,
                                                         const std::optional<GroundedContextText>& grounded,
                                                         const ToolTurns& tool_turns,
                                                         const std::optional<std::string>& memory,
                                                         std::span<const HistoryMessage> slice,
                                                         const std::string& current);

}  // namespace avno::conversation
