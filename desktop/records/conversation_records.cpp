/*
 * Maps the conversation request and its answer to JSON keys, with the listed order serving as
 * element order in the array form.
 */
#include "desktop/records/conversation_records.h"

namespace avno::desktop::conversation {

using json::field;

const json::RecordSchema& json_schema(json::Tag<Request>) {
  using R = Request;
  // max_tokens names UsizeCodec explicitly, and its refusals say "expected usize"; std::size_t may
  // be the same type as another unsigned integer, so the member's type alone could not tell the
  // two apart.
  static const json::RecordSchema schema{
      .name = "Request",
      .fields = {field<&R::session_uuid>("sessionUuid"), field<&R::path>("path"), field<&R::system>("system"),
                 field<&R::current>("current"), field<&R::expected_user_text>("expectedUserText"),
                 field<&R::history_query>("historyQuery"), field<&R::grounding_candidates>("groundingCandidates"),
                 field<&R::max_tokens, json::UsizeCodec>("maxTokens"),
                 field<&R::preparation_token>("preparationToken"),
                 field<&R::cancellation_epoch>("cancellationEpoch"),
                 field<&R::resolution_token>("resolutionToken")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<PreparedConversation>) {
  static const json::RecordSchema schema{
      .name = "PreparedConversation",
      .fields = {field<&PreparedConversation::preparation_token>("preparationToken"),
                 field<&PreparedConversation::messages>("messages")}};
  return schema;
}

}  // namespace avno::desktop::conversation
