// The transducer speech recogniser: a feature preprocessor, an encoder and a joint decoder run
// through ONNX Runtime with greedy decoding, turning 16 kHz mono samples into text with word
// timings. Thread contract: one recognition at a time per recogniser (the caller's slot lock).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "assistant/transcription/onnx_runtime.h"
#include "assistant/transcription/parakeet_text.h"

namespace avno::transcription {

struct ParakeetRecognizer {
  OnnxSession preprocessor;  // nemo128.onnx
  OnnxSession encoder;       // encoder-model.int8.onnx
  OnnxSession decoder;       // decoder_joint-model.int8.onnx
  Vocabulary vocabulary;
};

// Reads "vocab.txt" and creates the three sessions of the folder.
std::expected<ParakeetRecognizer, TranscriptionError> load_parakeet_model(std::shared_ptr<const OnnxRuntime> runtime,
                                                                          const std::filesystem::path& folder);

// The text and words of the samples; none gives an empty recognition without running a graph.
std::expected<Recognition, TranscriptionError> recognize_samples(ParakeetRecognizer& recognizer,
                                                                 std::span<const float> samples);

// Greedy transducer decoding over encoder outputs [1, 1024, T'] for `frames` frames: at most 10
// tokens a frame, the later index winning ties.
std::expected<std::vector<DecodedToken>, TranscriptionError> decode_greedy(ParakeetRecognizer& recognizer,
                                                                           const Tensor& encoded, std::size_t frames);

}  // namespace avno::transcription
