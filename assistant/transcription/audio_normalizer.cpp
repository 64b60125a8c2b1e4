/*
 * Turns captured PCM16 into 16 kHz mono float frames for a consumer callback. Each pushed frame is
 * mixed to mono, then either goes straight to deliver() at 16 kHz or waits in pending_ until a
 * full chunk can be resampled. Two running counts, frames taken in and samples given out, decide
 * how much resampler output is kept, so the total follows the input length and not the filter's
 * delay. finish() must come last, since it pushes out the held tail and the partly filled frame. A
 * consumer's error is passed back to the caller at once.
 */
#include "assistant/transcription/audio_normalizer.h"

#include <soxr.h>

#include <algorithm>
#include <string>

#include "assistant/transcription/capture_buffer.h"

namespace avno::transcription {

using voice::VoiceErrorKind;

struct AudioNormalizer::Resampler {
  soxr_t handle = nullptr;
  // The handle can still be null here, because create() makes this object before soxr fills it in.
  ~Resampler() {
    if (handle != nullptr) soxr_delete(handle);
  }
};

namespace {

constexpr std::uint32_t kTargetRate = 16000;

// `index` counts samples, not bytes. The low byte comes first: 0x00, 0x80 gives 0x8000, which the
// cast turns into -32768.
std::int16_t sample_at(std::span<const std::uint8_t> bytes, std::size_t index) {
  return static_cast<std::int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

}  // namespace

// Sizes output_ for one full chunk plus 64 spare samples: 1024 frames at 48 kHz need 341, so 405
// are held; at 8 kHz it is 2048 + 64 = 2112.
AudioNormalizer::AudioNormalizer(std::uint32_t sample_rate, std::uint16_t channels, std::unique_ptr<Resampler> resampler)
    : resampler_(std::move(resampler)), sample_rate_(sample_rate), channels_(channels) {
  pending_.reserve(2 * kResamplerChunkFrames);
  frame_.reserve(kVadFrameSamples);
  // soxr aligns its output with the input (its filter delay is held back rather than emitted
  // as leading samples), so nothing has to be skipped; the count rule trims the tail.
  output_.resize(kResamplerChunkFrames * kTargetRate / sample_rate + 64);
}

// The moves and the destructor are defaulted here, where Resampler is a complete type; unique_ptr
// cannot delete it from the header's forward declaration.
AudioNormalizer::AudioNormalizer(AudioNormalizer&&) noexcept = default;
AudioNormalizer& AudioNormalizer::operator=(AudioNormalizer&&) noexcept = default;
AudioNormalizer::~AudioNormalizer() = default;

std::expected<AudioNormalizer, VoiceError> AudioNormalizer::create(std::uint32_t sample_rate, std::uint16_t channels) {
  if (sample_rate < 8000 || sample_rate > 48000 || channels < 1 || channels > 2) {
    return std::unexpected(VoiceError::invalid(kCaptureFormatRefusal));
  }
  std::unique_ptr<Resampler> resampler;
  // A null resampler is the mark for 16 kHz input, which push_pcm() and finish() test for.
  if (sample_rate != kTargetRate) {
    resampler = std::make_unique<Resampler>();
    soxr_error_t error = nullptr;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // One channel is enough because mixing happens before resampling.
    resampler->handle = soxr_create(sample_rate, kTargetRate, 1, &error, nullptr, &quality, &runtime);
    if (error != nullptr) return std::unexpected(VoiceError::invalid(std::string("Create audio resampler: ") + error));
  }
  return AudioNormalizer(sample_rate, channels, std::move(resampler));
}

std::expected<void, VoiceError> AudioNormalizer::deliver(float sample, const FrameConsumer& consumer) {
  frame_.push_back(sample);
  if (frame_.size() < kVadFrameSamples) return {};
  auto consumed = consumer(frame_, kVadFrameSamples);
  // Cleared whether or not the consumer succeeded, so a refused frame is not handed over again.
  frame_.clear();
  return consumed;
}

std::expected<void, VoiceError> AudioNormalizer::push_pcm(std::span<const std::uint8_t> bytes,
                                                           const FrameConsumer& consumer) {
  const std::size_t frame_bytes = 2u * channels_;
  // Checked before the first sample is read, so a refused push leaves the counts and buffers as
  // they were.
  if (finished_ || bytes.size() % frame_bytes != 0) {
    return std::unexpected(VoiceError::invalid("Audio must contain complete PCM16 frames before normalization finishes"));
  }
  const std::size_t frames = bytes.size() / frame_bytes;
  for (std::size_t f = 0; f < frames; ++f) {
    // Negative zero is the neutral start for float addition. Stereo samples 16384 and -8192 give
    // 0.5 - 0.25 = 0.25, and a mono value of 0.125.
    float sum = -0.0f;
    for (std::size_t c = 0; c < channels_; ++c) sum += static_cast<float>(sample_at(bytes, f * channels_ + c)) / 32768.0f;
    const float mono = sum / static_cast<float>(channels_);
    ++frames_in_;
    if (!resampler_) {
      // Keeps both counts equal at 16 kHz, so the loop in finish() has nothing to do.
      ++samples_out_;
      if (auto delivered = deliver(mono, consumer); !delivered) return delivered;
      continue;
    }
    pending_.push_back(mono);
    if (pending_.size() == kResamplerChunkFrames) {
      if (auto resampled = resample_pending(consumer); !resampled) return resampled;
    }
  }
  return {};
}

std::expected<void, VoiceError> AudioNormalizer::resample_pending(const FrameConsumer& consumer) {
  if (!resampler_) return std::unexpected(VoiceError::of(VoiceErrorKind::invalid_state));
  std::size_t produced = 0;
  const soxr_error_t error = soxr_process(resampler_->handle, pending_.data(), pending_.size(), nullptr, output_.data(),
                                          output_.size(), &produced);
  if (error != nullptr) return std::unexpected(VoiceError::runtime(std::string("Resample captured audio: ") + error));
  pending_.clear();
  const std::uint64_t skip = std::min<std::uint64_t>(to_skip_, produced);
  to_skip_ -= skip;
  // Works from the total so far, not per chunk, so rounding does not add up: 1000 frames at 48 kHz
  // allow 333 samples.
  const std::uint64_t expected = frames_in_ * kTargetRate / sample_rate_;
  // The inner min keeps the unsigned subtraction from wrapping once enough samples are out;
  // anything beyond the allowance is dropped.
  const std::uint64_t take = std::min<std::uint64_t>(expected - std::min(expected, samples_out_), produced - skip);
  samples_out_ += take;
  for (std::uint64_t i = 0; i < take; ++i) {
    if (auto delivered = deliver(output_[skip + i], consumer); !delivered) return delivered;
  }
  return {};
}

std::expected<void, VoiceError> AudioNormalizer::finish(const FrameConsumer& consumer) {
  if (finished_) return {};
  const std::uint64_t expected = frames_in_ * kTargetRate / sample_rate_;
  while (samples_out_ < expected) {
    if (!resampler_) return std::unexpected(VoiceError::runtime("Audio normalization did not produce all input samples"));
    // Silence fills up the chunk and drives the delayed tail out of the filter. These zeros are
    // not added to frames_in_, so they never raise the expected total.
    pending_.resize(kResamplerChunkFrames, 0.0f);
    if (auto resampled = resample_pending(consumer); !resampled) return resampled;
  }
  // The real count is taken before padding, since afterwards the size is always 512.
  if (const std::size_t real = frame_.size(); real > 0) {
    frame_.resize(kVadFrameSamples, 0.0f);
    auto consumed = consumer(frame_, real);
    frame_.clear();
    if (!consumed) return consumed;
  }
  // Set only after the last frame was accepted; an earlier error leaves the normaliser unfinished.
  finished_ = true;
  return {};
}

std::expected<std::vector<float>, VoiceError> decode_pcm16(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::unexpected(VoiceError::invalid("PCM16 input must contain an even number of bytes"));
  std::vector<float> samples(bytes.size() / 2);
  // Channels are not mixed here; stereo input would stay interleaved.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(sample_at(bytes, i)) / 32768.0f;
  return samples;
}

}  // namespace avno::transcription
