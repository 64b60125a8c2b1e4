#include "assistant/transcription/parakeet_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace avno::transcription {
namespace {

TEST(ParseVocabulary, ReadsIndexedLines) {
  auto v = parse_vocabulary("<blk> 0\r\n\u2581hello 1\na b +2\n");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->tokens, (std::vector<std::string>{"<blk>", "\u2581hello", "a b"}));
  EXPECT_EQ(v->blank, 0u);
  EXPECT_EQ(parse_vocabulary("x 0\n<blk> 1\n<blk> 2")->blank, 1u);
}

TEST(ParseVocabulary, RefusesBrokenFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"<blk> 1\n", "Parakeet: vocabulary indices must be contiguous"},
      {" 0\n", "Parakeet: vocabulary indices must be contiguous"},
      {"<blk> -0\n", "Parakeet: vocabulary indices must be contiguous"},
      {"<blk> +\n", "Parakeet: vocabulary indices must be contiguous"},
      {"<blk> 0x\n", "Parakeet: vocabulary indices must be contiguous"},
      {"<blk> 99999999999999999999\n", "Parakeet: vocabulary indices must be contiguous"},
      {"<blk>\n", "Parakeet: invalid vocabulary entry"},
      {"a 0\nb 1\n", "Parakeet: vocabulary has no blank token"},
      {"", "Parakeet: vocabulary has no blank token"},
  };
  for (const auto& [text, error] : cases) {
    auto v = parse_vocabulary(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error(), TranscriptionError::runtime(error)) << text;
  }
}

Vocabulary vocab() {
  return *parse_vocabulary("<blk> 0\n\u2581Hello 1\n, 2\n\u2581world 3\n\u2581Hi 4\n\u2581 5\n. 6\n\u00BF 7\n");
}

TEST(DetokenizeTranscript, JoinsPiecesIntoTextAndWords) {
  const auto r = detokenize_transcript({{1, 10}, {2, 12}, {3, 20}}, vocab());
  EXPECT_EQ(r.text, "Hello, world");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].text, "Hello,");
  EXPECT_FLOAT_EQ(r.words[0].start, 10 * 0.08f - 0.25f);
  EXPECT_FLOAT_EQ(r.words[0].end, 20 * 0.08f - 0.25f);
  EXPECT_EQ(r.words[1].text, "world");
  EXPECT_FLOAT_EQ(r.words[1].end, 20 * 0.08f + 0.05f - 0.25f);  // the last token lasts 0.05 s

  const auto stop = detokenize_transcript({{4, 1}, {5, 2}, {6, 3}}, vocab());
  ASSERT_EQ(stop.words.size(), 1u);
  EXPECT_EQ(stop.words[0].text, "Hi.");
  EXPECT_EQ(stop.words[0].start, 0.0f);  // within the leading 0.25 s
  const auto inverted = detokenize_transcript({{4, 1}, {5, 2}, {7, 3}}, vocab());
  ASSERT_EQ(inverted.words.size(), 2u);
  EXPECT_EQ(inverted.words[1].text, "\u00BF");
  EXPECT_TRUE(detokenize_transcript({}, vocab()).text.empty());
}

TEST(WordSampleRanges, ConvertsSecondsAndRefusesWordsOutsideTheWindow) {
  Recognition r{"a b", {{"a", 0.1f, 0.5f}, {"b", 0.5f, 2.0f}}};
  const auto words = word_sample_ranges(r, 16000);
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ((*words)[0].start, 1600u);
  EXPECT_EQ((*words)[0].end, 8000u);
  EXPECT_EQ((*words)[1].end, 16000u);  // clamped to the window
  for (const auto& bad : {RecognizedWord{"x", 1.1f, 1.2f}, RecognizedWord{"x", 0.5f, 0.4f},
                          RecognizedWord{"x", std::numeric_limits<float>::quiet_NaN(), 0.4f}}) {
    auto refused = word_sample_ranges(Recognition{"x", {bad}}, 16000);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Speech alignment could not be preserved");
  }
}

TEST(WithTranscriptionStage, WrapsEachKind) {
  EXPECT_EQ(with_transcription_stage("Load transcription model", {TranscriptionErrorKind::transcription_model_missing, {}})
                .message(),
            "Transcription model is not downloaded");
  EXPECT_EQ(with_transcription_stage("Detect speech in live audio", TranscriptionError::runtime("boom")),
            voice::VoiceError::runtime("Detect speech in live audio: boom"));
  EXPECT_EQ(with_transcription_stage("Transcribe live audio", TranscriptionError::invalid_input("bad")),
            voice::VoiceError::invalid("Transcribe live audio: bad"));
  EXPECT_EQ(with_transcription_stage("Read recorded audio", TranscriptionError::from_system(std::make_error_code(std::errc::no_space_on_device)))
                .message(),
            "not enough storage space");
  EXPECT_EQ(with_transcription_stage("Read recorded audio", TranscriptionError::from_system(std::make_error_code(std::errc::permission_denied)))
                .kind,
            voice::VoiceErrorKind::file_system);
}

}  // namespace
}  // namespace avno::transcription
