#pragma once
// The inputs of `knowledge_retrieve` (`RetrieveRequest`), `conversation_resolve_followup`
// (`followup::Request`, named "Request" in refusals) and `chat_db_finish_reply`
// (`FinishReplyInput`), each the argument "input". Read only; open; every member required but
// the follow-up's "candidates". The retrieval answer is `records::KnowledgeRetrievalDto`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant/records/grounding_records.h"
#include "libs/json/schema.h"

namespace avno::desktop {

struct RetrieveRequest {
  std::string query;
  std::vector<std::string> enabled_stable_ids;
  std::vector<std::string> enabled_note_collection_ids;
  std::uint32_t max_context_utf8_bytes = 0;
  std::uint64_t retrieval_epoch = 0;
};

struct FinishReplyInput {
  std::string preparation_token;
  std::string text;
};

namespace followup {

struct Request {
  std::string token;
  json::Uuid session_uuid;
  std::vector<json::Uuid> path;
  std::string question;
  std::vector<std::string> enabled_stable_ids;
  std::vector<std::string> enabled_note_collection_ids;
  std::uint64_t cancellation_epoch = 0;
  std::optional<records::GroundingCandidates> candidates;
};

const json::RecordSchema& json_schema(json::Tag<Request>);

}  // namespace followup

const json::RecordSchema& json_schema(json::Tag<RetrieveRequest>);
const json::RecordSchema& json_schema(json::Tag<FinishReplyInput>);

}  // namespace avno::desktop
