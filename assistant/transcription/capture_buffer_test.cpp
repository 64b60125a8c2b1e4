/*
 * Checks the limits of a capture buffer by pushing silent PCM16 chunks and comparing return
 * values, error texts and counters. Buffers come from create, take chunks through push and give
 * them back through pop, while finish and cancel requests change what later calls answer. Since a
 * failure or cancel sticks to its buffer, a test that needs a fresh state makes another one.
 */
#include "assistant/transcription/capture_buffer.h"

#include <gtest/gtest.h>

namespace avno::transcription {
namespace {

std::vector<std::uint8_t> frames(std::size_t count, std::uint16_t channels = 1) {
  // Two bytes a sample: frames(160) is 320 bytes in mono.
  return std::vector<std::uint8_t>(count * 2 * channels, 0);
}

TEST(CaptureBuffer, RefusesFormatsOutsideTheRange) {
  for (auto [rate, channels] : {std::pair<std::uint32_t, std::uint16_t>{7999, 1}, {48001, 1}, {16000, 0}, {16000, 3}}) {
    auto buffer = CaptureBuffer::create(rate, channels);
    ASSERT_FALSE(buffer.has_value());
    EXPECT_EQ(buffer.error().message(), "Capture requires 8\u201348 kHz PCM16 with one or two channels");
  }
  EXPECT_TRUE(CaptureBuffer::create(8000, 2).has_value());
  EXPECT_TRUE(CaptureBuffer::create(48000, 1).has_value());
}

TEST(CaptureBuffer, RefusesMalformedChunksAndThenFails) {
  auto mono = *CaptureBuffer::create(44100, 1);
  EXPECT_TRUE(mono->push(frames(8820)).has_value());
  // 200 ms at 44.1 kHz are 8820 frames, so 8821 is one frame over the limit.
  auto too_long = mono->push(frames(8821));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "Capture buffer must contain complete PCM16 frames and at most 200 ms of audio");
  // This chunk is well formed by itself; it is refused because the earlier failure is permanent.
  EXPECT_EQ(mono->push(frames(1)).error().message(), "Audio backlog limit reached");

  auto stereo = *CaptureBuffer::create(16000, 2);
  // A stereo frame takes 4 bytes, so 6 bytes are one and a half frames.
  EXPECT_FALSE(stereo->push(std::vector<std::uint8_t>(6)).has_value());
  EXPECT_TRUE(stereo->failed());
}

TEST(CaptureBuffer, CountsFedFramesAndLimitsTheBacklog) {
  auto buffer = *CaptureBuffer::create(48000, 1);
  // 2 s of 48 kHz mono are 192000 bytes: 20 chunks of 100 ms fit, the 21st does not.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(buffer->push(frames(4800)), false);
  // Counted at 16 kHz, not at the capture rate: 20 chunks of 4800 frames are 2 s, hence 32000.
  EXPECT_EQ(buffer->live_samples_fed(), 32000u);
  EXPECT_EQ(buffer->push(frames(4800)).error().message(), "Audio backlog limit reached");
  EXPECT_EQ(buffer->live_samples_fed(), 33600u);  // counted before the check
  EXPECT_EQ(buffer->poll_control().error().message(), "Audio backlog limit reached");
}

TEST(CaptureBuffer, QueueHoldsFewerThan128Chunks) {
  auto buffer = *CaptureBuffer::create(48000, 1);
  // One-frame chunks total only 256 bytes here, so the number of chunks is the limit reached, not
  // the backlog in bytes.
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(buffer->push(frames(1)).has_value()) << i;
  EXPECT_FALSE(buffer->push(frames(1)).has_value());
}

TEST(CaptureBuffer, IgnoresChunksAfterTheFinishAndDrains) {
  auto buffer = *CaptureBuffer::create(16000, 1);
  ASSERT_EQ(buffer->push(frames(160)), false);
  EXPECT_FALSE(buffer->finish_if_empty());
  buffer->request_finish();
  // True tells the caller that the finish was requested; the chunk is dropped and the counter
  // stays at 160.
  EXPECT_EQ(buffer->push(frames(160)), true);
  EXPECT_EQ(buffer->live_samples_fed(), 160u);
  EXPECT_FALSE(buffer->drained());
  EXPECT_EQ(buffer->pop()->size(), 320u);
  EXPECT_FALSE(buffer->pop().has_value());
  EXPECT_TRUE(buffer->drained());
}

TEST(CaptureBuffer, StartsOnceAndHonoursCancel) {
  auto buffer = *CaptureBuffer::create(16000, 1);
  EXPECT_TRUE(buffer->begin_session().has_value());
  EXPECT_EQ(buffer->begin_session().error().message(), "Voice operation is not valid in the current state");

  auto cancelled = *CaptureBuffer::create(16000, 1);
  ASSERT_TRUE(cancelled->push(frames(10)).has_value());
  cancelled->request_cancel();
  EXPECT_EQ(cancelled->begin_session().error().message(), "Voice recording was cancelled");
  EXPECT_FALSE(cancelled->pop().has_value());  // closed: the queue was dropped
  EXPECT_EQ(cancelled->push(frames(10)).error().message(), "Voice recording was cancelled");
}

}  // namespace
}  // namespace avno::transcription
