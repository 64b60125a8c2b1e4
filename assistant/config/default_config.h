// The program's built-in configuration: there is no settings file. Built anew, with all its
// strings and copies, on every call; callers take the field they need. Pure and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "assistant/config/embedding_model.h"
#include "assistant/config/knowledge_packs.h"
#include "assistant/config/model_presets.h"

namespace avno::config {

struct DefaultConfig {
  ModelPreset default_model;               // "lfm-vl-1.6b"
  std::vector<ModelPreset> other_models;   // shown with it below 16 GiB
  ModelPreset large_memory_default_model;  // "gemma-4-e4b-q4km"
  std::vector<ModelPreset> large_memory_other_models;
  ModelPreset transcription_model;   // speech recognition, no projector
  ModelPreset voice_activity_model;  // voice activity, no projector
  EmbeddingModelEntry embedding_model;
  std::vector<KnowledgePackEntry> knowledge_packs;
  std::string system_prompt;          // carries date_placeholder once
  std::string default_system_prompt;  // the same text
  std::string date_placeholder;       // "$date"; nothing here replaces it
  std::string title_prompt;
};

DefaultConfig default_config();

}  // namespace avno::config
