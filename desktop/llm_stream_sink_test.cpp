/*
 * Drives the sink with a clock moved by hand and records each emitted event as JSON text, so the
 * limits are checked exactly and without waiting. GoogleTest builds a new fixture for each test,
 * so no batch or event carries over.
 */
#include "desktop/llm_stream_sink.h"

#include <gtest/gtest.h>

namespace avno::desktop {
namespace {

using namespace std::chrono_literals;
using records::TextPiece;

class SinkTest : public ::testing::Test {
 protected:
  LlmStreamSink sink{[this](const LlmEvent& e) { events.push_back(json::to_text(e)); }, [this] { return now; }};
  std::vector<std::string> events;
  std::chrono::steady_clock::time_point now{};

  records::GenerationSummary summary(std::int64_t job) {
    records::GenerationSummary s;
    s.job_id = job;
    s.finish_reason = records::FinishReason::eog;
    return s;
  }
  // The text goes in unescaped, so pass only characters that JSON leaves as they are. The token is
  // raw JSON, which lets "null" stand for a missing id.
  static std::string text_event(std::int64_t job, const std::string& text, const std::string& token) {
    return R"({"type":"text","job_id":)" + std::to_string(job) + R"(,"text":")" + text + R"(","token_id":)" + token + "}";
  }
};

TEST_F(SinkTest, ShortJobIsOneBatchThenDone) {
  sink.push(TextPiece{1, "", std::nullopt});
  now += 500ms;  // the opening piece does not start the batch clock
  sink.push(TextPiece{1, "Hel", 5});
  now += 79ms;
  // At 79 ms the batch still waits. This piece's missing token id replaces 5, hence the null
  // below.
  sink.push(TextPiece{1, "lo", std::nullopt});
  EXPECT_TRUE(events.empty());
  sink.push(summary(1));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], text_event(1, "Hello", "null"));
  EXPECT_TRUE(events[1].starts_with(R"({"type":"done","summary":{"job_id":1,)"));
}

TEST_F(SinkTest, SizeAgeAndJobChangeFlush) {
  sink.push(TextPiece{1, std::string(2047, 'a'), 1});
  EXPECT_TRUE(events.empty());  // 2047 bytes wait
  sink.push(TextPiece{1, "bc", 2});
  ASSERT_EQ(events.size(), 1u);  // flushed together with the piece that passed the limit
  EXPECT_EQ(events[0], text_event(1, std::string(2047, 'a') + "bc", "2"));

  sink.push(TextPiece{1, "x", 3});
  now += 80ms;
  // The age is now exactly 80 ms, which already counts as due, so "y" leaves together with "x".
  sink.push(TextPiece{1, "y", 4});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], text_event(1, "xy", "4"));

  sink.push(TextPiece{1, "p", 6});
  sink.push(TextPiece{2, "q", 7});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], text_event(1, "p", "6"));
  // Adds two events, the pending "q" and then done, which makes 3 + 2 = 5.
  sink.push(summary(2));
  EXPECT_EQ(events[3], text_event(2, "q", "7"));
  EXPECT_EQ(events.size(), 5u);
}

TEST_F(SinkTest, SummaryWithNothingPendingAndDroppedText) {
  sink.push(summary(9));
  EXPECT_EQ(events.size(), 1u);
  {
    LlmStreamSink failed([this](const LlmEvent& e) { events.push_back(json::to_text(e)); }, [this] { return now; });
    failed.push(TextPiece{4, "never sent", 1});
  }
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace avno::desktop
