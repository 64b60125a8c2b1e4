// The stored chat history as conversation preparation sees it, whether it may be prepared at
// all, and the fingerprint that ties a stored memory or answer evidence to exactly one prefix of
// it. The chat store uses the same two checks, so they live apart from the prompt rendering.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/json/uuid.h"

namespace avno::conversation {

enum class Sender : std::uint8_t { user, assistant };
enum class AttachmentKind : std::uint8_t { image, document };

struct HistoryAttachment {
  std::string id;
  std::string name;
  std::int64_t size = 0;
  AttachmentKind kind = AttachmentKind::document;
};

// One stored message, oldest first in a history; an answer's text may end with its sources block.
struct HistoryMessage {
  json::Uuid id;
  json::Uuid session_id;
  std::optional<json::Uuid> parent_id;
  Sender sender = Sender::user;
  std::string text;
  std::vector<HistoryAttachment> attachments;
  std::int64_t created_at = 0;
};

inline constexpr std::size_t kMaxHistoryMessages = 20000;
inline constexpr std::uint64_t kMaxHistoryBytes = 33554432;

enum class HistoryCheck : std::uint8_t { valid, invalid, too_large };

// One pass: at most 20000 messages, unique ids, each later message's parent the one before it,
// one session, and at most 32 MiB of text plus attachment ids and names (checked per message,
// so a history that grows too large is refused at that message).
HistoryCheck validate_history(std::span<const HistoryMessage> messages);

// SHA-256 (64 lowercase hex digits) of the compact JSON [tag, [[id, session, parent, sender,
// text, [[att id, kind, size, name]...]]...]] of the prefix, texts exactly as stored.
std::string history_fingerprint(std::span<const HistoryMessage> prefix);

// The tag naming the fingerprint's layout; every computation uses it.
inline constexpr const char* kHistoryFingerprintTag = "avno-history-v1";

}  // namespace avno::conversation
