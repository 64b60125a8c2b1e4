// The audio normaliser: capture PCM16 (8 to 48 kHz, mono or stereo) in, 16 kHz mono float
// frames of 512 samples out, exactly frames-in x 16000 / rate samples in all.
// Thread contract: one owner (the session thread); not shared.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "assistant/voice/voice_error.h"

namespace avno::transcription {

using voice::VoiceError;

inline constexpr std::size_t kVadFrameSamples = 512;
inline constexpr std::size_t kResamplerChunkFrames = 1024;

// Takes one 512-sample frame at 16 kHz and how many of its samples are real (the last frame is
// padded with zeros).
using FrameConsumer = std::function<std::expected<void, VoiceError>(std::span<const float> frame, std::size_t real)>;

class AudioNormalizer {
 public:
  // Refused outside 8000..48000 Hz or 1..2 channels, or when the resampler cannot be made.
  static std::expected<AudioNormalizer, VoiceError> create(std::uint32_t sample_rate, std::uint16_t channels);

  AudioNormalizer(AudioNormalizer&&) noexcept;
  AudioNormalizer& operator=(AudioNormalizer&&) noexcept;
  ~AudioNormalizer();

  // Mixes whole frames of little-endian interleaved PCM16 to mono and resamples them.
  std::expected<void, VoiceError> push_pcm(std::span<const std::uint8_t> bytes, const FrameConsumer& consumer);
  // Flushes the resampler until every input frame has its output, and hands over the last,
  // padded frame. Later pushes are refused; a second finish does nothing.
  std::expected<void, VoiceError> finish(const FrameConsumer& consumer);

  std::uint64_t samples_out() const { return samples_out_; }

 private:
  struct Resampler;
  AudioNormalizer(std::uint32_t sample_rate, std::uint16_t channels, std::unique_ptr<Resampler> resampler);
  std::expected<void, VoiceError> resample_pending(const FrameConsumer& consumer);
  std::expected<void, VoiceError> deliver(float sample, const FrameConsumer& consumer);

  std::vector<float> pending_;  // mono at the capture rate, up to one resampler chunk
  std::vector<float> frame_;    // 16 kHz, up to one VAD frame
  std::vector<float> output_;   // one resampler call's output
  std::unique_ptr<Resampler> resampler_;  // none at 16 kHz
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  std::uint64_t to_skip_ = 0;
  std::uint64_t frames_in_ = 0;
  std::uint64_t samples_out_ = 0;
  bool finished_ = false;
};

// Stored little-endian PCM16 as floats v / 32768.
std::expected<std::vector<float>, VoiceError> decode_pcm16(std::span<const std::uint8_t> bytes);

}  // namespace avno::transcription
