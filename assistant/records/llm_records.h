#pragma once
// What the front end tells the language-model engine to load and to generate: the arguments of
// `llm_load_model`, `llm_create_context` and `llm_generate_chat_stream`, with snake-case keys.
// All four records are open (unknown keys skipped); an absent optional member leaves the
// engine's or the inference library's default. Only `ChatMessage` is written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant/records/tool_records.h"
#include "libs/json/schema.h"

namespace avno::records {

// The argument "params" of `llm_load_model`; "model_path" is required.
struct ModelLoadParams {
  std::string model_path;
  std::optional<std::int32_t> n_gpu_layers;
  std::optional<bool> use_mmap;
  std::optional<bool> use_mlock;
};

// The argument "params" of `llm_create_context`. In the array form "n_threads_generation" may
// be missing, but "n_batch" after it may not.
struct ContextParams {
  std::optional<std::int32_t> context_size;
  std::optional<std::int32_t> n_threads;
  std::optional<std::int32_t> n_threads_generation;
  std::optional<std::int32_t> n_batch;
};

// One message of a conversation. Written {"role","content","tool_calls"}, "tool_calls" left
// out when there are none; read with "tool_calls" defaulting to an empty list (not null).
struct ChatMessage {
  std::string role;
  std::string content;
  std::vector<ToolCall> tool_calls;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The argument "request" of `llm_generate_chat_stream`; "messages" is required, "tools" may be
// left out of the array form (16 elements).
struct ChatRequest {
  std::vector<ChatMessage> messages;
  std::optional<std::string> template_override;
  std::optional<bool> add_assistant;
  std::optional<std::vector<std::string>> image_paths;
  std::optional<std::string> mmproj_path;
  std::optional<std::string> media_marker;
  std::optional<std::int32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::int32_t> top_k;
  std::optional<float> repeat_penalty;
  std::optional<float> frequency_penalty;
  std::optional<float> presence_penalty;
  std::optional<std::int64_t> seed;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<std::string> grammar;
  std::optional<ToolRequest> tools;
};

const json::RecordSchema& json_schema(json::Tag<ModelLoadParams>);
const json::RecordSchema& json_schema(json::Tag<ContextParams>);
const json::RecordSchema& json_schema(json::Tag<ChatMessage>);
const json::RecordSchema& json_schema(json::Tag<ChatRequest>);

}  // namespace avno::records
