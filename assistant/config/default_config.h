// The program's built-in configuration: there is no settings file. Built anew, with all its
// strings and copies, on every call; callers take the field they need. Pure and thread-safe.
#pragma once

#include <cstdint>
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
  // Speech recognition: several member files (transcription_model_files) fetched from the folder
  // `url`; no digest of its own, `size` is their total.
  ModelPreset transcription_model;
  ModelPreset voice_activity_model;  // voice activity, no projector
  EmbeddingModelEntry embedding_model;
  std::vector<KnowledgePackEntry> knowledge_packs;
  std::string system_prompt;          // carries date_placeholder once
  std::string default_system_prompt;  // the same text
  std::string date_placeholder;       // "$date"; nothing here replaces it
  std::string title_prompt;
};

DefaultConfig default_config();

// One member file of the speech-recognition model.
struct TranscriptionFile {
  std::string name;
  std::string url;
  std::string sha256;
  uint64_t size = 0;
};

// The folder of the pinned revision the files are fetched from ("…/resolve/<revision>/").
std::string transcription_model_folder_url();
// "encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt".
std::vector<TranscriptionFile> transcription_model_files();

}  // namespace avno::config
