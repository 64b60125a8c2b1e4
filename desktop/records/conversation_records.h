#pragma once
// The input of `conversation_prepare` (argument "input", named "Request" in refusals) and its
// answer. The request is open; its optional members need their element in the array form too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant/records/grounding_records.h"
#include "assistant/records/llm_records.h"
#include "libs/json/schema.h"

namespace avno::desktop::conversation {

struct Request {
  json::Uuid session_uuid;
  std::vector<json::Uuid> path;  // first message to the user's new message, in order
  std::string system;
  std::string current;
  std::string expected_user_text;
  std::optional<std::string> history_query;
  std::optional<records::GroundingCandidates> grounding_candidates;
  std::size_t max_tokens = 0;
  std::string preparation_token;  // any text here; the command requires a UUID
  std::uint64_t cancellation_epoch = 0;
  std::optional<std::string> resolution_token;
};

// The answer: the token, then the messages to generate the reply from.
struct PreparedConversation {
  std::string preparation_token;
  std::vector<records::ChatMessage> messages;
};

const json::RecordSchema& json_schema(json::Tag<Request>);
const json::RecordSchema& json_schema(json::Tag<PreparedConversation>);

}  // namespace avno::desktop::conversation
