/*
 * Maps the inputs for retrieval, for finishing a reply and for resolving a follow-up to their JSON
 * keys.
 */
#include "desktop/records/followup_records.h"

namespace avno::desktop {

using json::field;

const json::RecordSchema& json_schema(json::Tag<RetrieveRequest>) {
  using R = RetrieveRequest;
  // An array has to give all five elements in this order, for example ["q",[],[],6000,0].
  static const json::RecordSchema schema{
      .name = "RetrieveRequest",
      .fields = {field<&R::query>("query"), field<&R::enabled_stable_ids>("enabledStableIds"),
                 field<&R::enabled_note_collection_ids>("enabledNoteCollectionIds"),
                 field<&R::max_context_utf8_bytes>("maxContextUtf8Bytes"),
                 field<&R::retrieval_epoch>("retrievalEpoch")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<FinishReplyInput>) {
  static const json::RecordSchema schema{
      .name = "FinishReplyInput",
      .fields = {field<&FinishReplyInput::preparation_token>("preparationToken"),
                 field<&FinishReplyInput::text>("text")}};
  return schema;
}

namespace followup {

// Placed in the namespace of followup::Request so that argument-dependent lookup on the Tag finds
// it. "candidates" stands last and is optional, yet an array still needs its eighth element, null
// when there is nothing to give.
const json::RecordSchema& json_schema(json::Tag<Request>) {
  using R = Request;
  static const json::RecordSchema schema{
      .name = "Request",
      .fields = {field<&R::token>("token"), field<&R::session_uuid>("sessionUuid"), field<&R::path>("path"),
                 field<&R::question>("question"), field<&R::enabled_stable_ids>("enabledStableIds"),
                 field<&R::enabled_note_collection_ids>("enabledNoteCollectionIds"),
                 field<&R::cancellation_epoch>("cancellationEpoch"), field<&R::candidates>("candidates")}};
  return schema;
}

}  // namespace followup
}  // namespace avno::desktop
