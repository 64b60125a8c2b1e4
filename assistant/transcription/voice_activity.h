// The voice-activity model: a recurrent model of the Silero family (version 4) that marks each
// 512-sample frame of 16 kHz audio as speech or not, keeping its state from frame to frame.
// Thread contract: a detector belongs to one thread (the session thread).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "assistant/transcription/onnx_runtime.h"
#include "assistant/voice/voice_error.h"

namespace avno::transcription {

class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  virtual std::size_t frame_size() const = 0;
  // True when the frame holds speech. A refused frame leaves the state as it was.
  virtual std::expected<bool, TranscriptionError> detect(std::span<const float> frame) = 0;
  virtual void reset_state() = 0;
  // The detector keeps no audio of its own.
  virtual std::vector<float> pending_samples() const { return {}; }
};

class SileroVad final : public VoiceActivityDetector {
 public:
  static constexpr std::size_t kFrame = 512;
  static constexpr std::size_t kStateValues = 128;  // [2, 1, 64]

  SileroVad(OnnxSession session, float threshold) : session_(std::move(session)), threshold_(threshold) {}
  std::size_t frame_size() const override { return kFrame; }
  std::expected<bool, TranscriptionError> detect(std::span<const float> frame) override;
  void reset_state() override;

  // The speech probability of the last detected frame.
  float last_probability() const { return last_probability_; }

 private:
  OnnxSession session_;
  float threshold_;
  std::vector<float> h_ = std::vector<float>(kStateValues, 0.0f);
  std::vector<float> c_ = std::vector<float>(kStateValues, 0.0f);
  float last_probability_ = 0;
};

// The session of the model file with the voice-activity recipe. Runtime failures are prefixed
// "inference error: Silero v4: ".
std::expected<SileroVad, TranscriptionError> build_voice_activity_session(std::shared_ptr<const OnnxRuntime> runtime,
                                                                          const std::filesystem::path& model,
                                                                          float threshold);

// Loads the model file for one voice session (threshold 0.3); a missing file or one that is no
// regular file is "Voice activity model is not downloaded".
std::expected<std::unique_ptr<VoiceActivityDetector>, voice::VoiceError> load_voice_activity_model(
    std::shared_ptr<const OnnxRuntime> runtime, const std::filesystem::path& model);

}  // namespace avno::transcription
