/*
 * Runs synthetic tones and spoken audio through the normaliser and checks length, level and
 * waveform. The helpers form a round trip: tone() makes floats, pcm16() encodes them as capture
 * bytes, normalise() feeds them in chunks and Collected gathers what comes out. Since Collected
 * keeps only the real part of each frame, its sample count can be compared directly with the
 * expected duration. The speech test needs outside programs and compares against a reference
 * resampled by sox.
 */
#include "assistant/transcription/audio_normalizer.h"
#include "assistant/transcription/capture_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "assistant/transcription/testing/speech_audio.h"

namespace avno::transcription {
namespace {

struct Collected {
  std::vector<float> samples;
  std::vector<std::size_t> real_counts;
  FrameConsumer consumer() {
    // The callback holds `this`, so the Collected must stay in place for as long as the callback
    // is used.
    return [this](std::span<const float> frame, std::size_t real) -> std::expected<void, VoiceError> {
      EXPECT_EQ(frame.size(), kVadFrameSamples);
      // Leaves out the zero padding of the last frame, which would otherwise inflate the length.
      samples.insert(samples.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(real));
      real_counts.push_back(real);
      return {};
    };
  }
};

std::vector<std::uint8_t> pcm16(const std::vector<float>& samples) {
  std::vector<std::uint8_t> out;
  for (float s : samples) {
    // The upper clamp stops at 32767/32768 because 1.0 would become 32768, which does not fit in
    // 16 bits; -1.0 fits as -32768.
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return out;
}

std::vector<float> tone(double hz, std::uint32_t rate, std::size_t frames, double amplitude = 0.5) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

// Feeds `bytes` in chunks of at most 100 ms of the rate, then finishes.
Collected normalise(std::uint32_t rate, std::uint16_t channels, const std::vector<std::uint8_t>& bytes) {
  auto normalizer = AudioNormalizer::create(rate, channels);
  EXPECT_TRUE(normalizer.has_value());
  Collected out;
  // Counted in whole frames first, then in bytes, so no chunk splits a frame: 22050 Hz mono gives
  // 2205 frames, or 4410 bytes.
  const std::size_t chunk = rate / 10 * 2 * channels;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const auto part = std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at));
    EXPECT_TRUE(normalizer->push_pcm(part, out.consumer()).has_value());
  }
  EXPECT_TRUE(normalizer->finish(out.consumer()).has_value());
  return out;
}

// Needs at least one sample, as an empty span would divide zero by zero.
double rms(std::span<const float> s) {
  double sum = 0;
  for (float v : s) sum += double{v} * v;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(AudioNormalizer, PassesSixteenKilohertzThroughInWholeFrames) {
  auto normalizer = *AudioNormalizer::create(16000, 1);
  Collected out;
  ASSERT_TRUE(normalizer.push_pcm(pcm16(tone(440, 16000, 1024)), out.consumer()).has_value());
  // 1024 samples fill exactly two frames, so both arrive during the push, without waiting for
  // finish().
  EXPECT_EQ(out.real_counts, (std::vector<std::size_t>{512, 512}));
  ASSERT_TRUE(normalizer.push_pcm(pcm16(tone(440, 16000, 100)), out.consumer()).has_value());
  ASSERT_TRUE(normalizer.finish(out.consumer()).has_value());
  // The last 100 samples stay buffered until finish() pads them to a frame and reports 100 as
  // real.
  EXPECT_EQ(out.real_counts, (std::vector<std::size_t>{512, 512, 100}));
  EXPECT_EQ(normalizer.push_pcm(pcm16({0.0f}), out.consumer()).error().message(),
            "Audio must contain complete PCM16 frames before normalization finishes");
  EXPECT_TRUE(normalizer.finish(out.consumer()).has_value());
}

TEST(AudioNormalizer, DeliversExactlyTheInputDurationAt16Kilohertz) {
  // 1000 frames are fewer than one resampler chunk of 1024, so all the output comes from finish():
  // 1000 * 16000 / 48000 = 333.
  const Collected out = normalise(48000, 1, pcm16(tone(440, 48000, 1000)));
  EXPECT_EQ(out.real_counts, (std::vector<std::size_t>{333}));
  // Lengths that do not divide evenly test the rounding down: 132307 frames at 44.1 kHz give 48002
  // samples, and 30000 at 22.05 kHz give 21768.
  const std::pair<std::uint32_t, std::size_t> cases[] = {{44100, 44100 * 3 + 7}, {8000, 8000 * 2 + 1}, {22050, 30000}};
  for (const auto& [rate, frames] : cases) {
    const Collected c = normalise(rate, 1, pcm16(tone(300, rate, frames)));
    EXPECT_EQ(c.samples.size(), frames * 16000 / rate) << rate;
  }
}

TEST(AudioNormalizer, MixesStereoToMono) {
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < 1600; ++i) interleaved.insert(interleaved.end(), {0.5f, -0.25f});
  Collected out = normalise(16000, 2, pcm16(interleaved));
  ASSERT_EQ(out.samples.size(), 1600u);
  // The mean of the two channels: (0.5 - 0.25) / 2 = 0.125.
  EXPECT_FLOAT_EQ(out.samples[800], 0.125f);
  auto normalizer = *AudioNormalizer::create(16000, 2);
  // A stereo frame is 4 bytes, so 6 bytes hold one and a half frames.
  EXPECT_FALSE(normalizer.push_pcm(std::vector<std::uint8_t>(6), out.consumer()).has_value());
}

TEST(AudioNormalizer, KeepsSpeechBandAndRemovesContentAboveEightKilohertz) {
  const Collected in_band = normalise(48000, 1, pcm16(tone(1000, 48000, 48000)));
  // A sine's RMS is its amplitude over the square root of two, here about 0.354. Leaving out 2000
  // samples at each end keeps the filter's edge effects out of the figure.
  EXPECT_NEAR(rms(std::span(in_band.samples).subspan(2000, 12000)), 0.5 / std::sqrt(2.0), 0.01);
  // 12 kHz lies above half the output rate; without filtering it would fold down to 4 kHz and show
  // up at nearly full level.
  const Collected above = normalise(48000, 1, pcm16(tone(12000, 48000, 48000)));
  EXPECT_LT(rms(std::span(above.samples).subspan(2000, 12000)), 0.001);
}

TEST(AudioNormalizer, RefusesFormatsOutsideTheRange) {
  EXPECT_EQ(AudioNormalizer::create(96000, 1).error().message(), kCaptureFormatRefusal);
  EXPECT_EQ(AudioNormalizer::create(16000, 3).error().message(), kCaptureFormatRefusal);
}

TEST(AudioNormalizer, SpeechAt48KilohertzMatchesSox) {
  testing::ScratchDir dir;
  const auto wav = testing::spoken_wav(dir, "speech48", "The quick brown fox jumps over the lazy dog.", 48000, 0.2);
  ASSERT_FALSE(wav.empty()) << "espeak-ng and sox are needed (scripts/setup installs them)";
  const auto bytes = testing::wav_pcm16(dir, wav);
  const auto reference = testing::sox_resampled(dir, wav, 16000);
  ASSERT_FALSE(bytes.empty());
  ASSERT_FALSE(reference.empty());
  const Collected ours = normalise(48000, 1, bytes);
  // Two bytes per sample, and three input samples at 48 kHz for one at 16 kHz.
  ASSERT_EQ(ours.samples.size(), bytes.size() / 2 / 3);
  const std::size_t n = std::min(ours.samples.size(), reference.size());
  // Requires more than a second of audio, so that a nearly empty result cannot pass.
  ASSERT_GT(n, 16000u);
  double error = 0, signal = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Compared index by index, so a shift in time counts as error just like a wrong level.
    const double d = double{ours.samples[i]} - reference[i];
    error += d * d;
    signal += double{reference[i]} * reference[i];
  }
  // Same filter family, aligned in time: the difference is far below the speech (-40 dB).
  EXPECT_LT(error / signal, 1e-4) << "error " << error << " signal " << signal;
}

TEST(DecodePcm16, ScalesLittleEndianSamples) {
  // The two extremes and a middle value: 0x8000 is -32768, 0x7FFF is 32767 and 0x4000 is 16384,
  // which scales to 0.5.
  EXPECT_EQ(*decode_pcm16(std::vector<std::uint8_t>{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40}),
            (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.5f}));
  EXPECT_EQ(decode_pcm16(std::vector<std::uint8_t>{1, 2, 3}).error().message(),
            "PCM16 input must contain an even number of bytes");
}

}  // namespace
}  // namespace avno::transcription
