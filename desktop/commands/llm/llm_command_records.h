// The JSON forms of the model-load and context parameters ("params" of llm_load_model and
// llm_create_context): snake-case keys, unknown keys skipped, array form of 4 elements.
#pragma once

#include "assistant/llm/context_holder.h"
#include "assistant/llm/model.h"
#include "libs/json/schema.h"

namespace avno::llm {

const json::RecordSchema& json_schema(json::Tag<ModelLoadParams>);
const json::RecordSchema& json_schema(json::Tag<ContextParams>);

}  // namespace avno::llm
