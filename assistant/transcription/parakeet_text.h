// The text side of the transducer recogniser: its vocabulary file, the joining of decoded
// tokens into text and words, and the words' sample positions. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/transcription/transcription_error.h"
#include "assistant/voice/timed_word.h"
#include "assistant/voice/voice_error.h"

namespace avno::transcription {

struct Vocabulary {
  std::vector<std::string> tokens;  // the token id is the position
  std::size_t blank = 0;            // the first "<blk>"
};

// "vocab.txt": one "<token> <index>" a line, indices counting from 0.
std::expected<Vocabulary, TranscriptionError> parse_vocabulary(std::string_view text);

struct RecognizedWord {
  std::string text;
  float start = 0;  // seconds from the start of the recognised samples
  float end = 0;
};

struct Recognition {
  std::string text;
  std::vector<RecognizedWord> words;
};

// A decoded token and the encoder frame (80 ms) it was emitted at.
struct DecodedToken {
  std::size_t token = 0;
  std::size_t frame = 0;
};

// Joins the pieces ("▁" starts a word) into the text and timed words; times are corrected for
// the 0.25 s of silence put before the samples.
Recognition detokenize_transcript(const std::vector<DecodedToken>& tokens, const Vocabulary& vocabulary);

// Samples at 16 kHz from the window start.
using voice::TimedWord;

// The words as sample ranges of a window of `samples`; a word with broken or out-of-window
// times is `alignment_lost`.
std::expected<std::vector<TimedWord>, voice::VoiceError> word_sample_ranges(Recognition recognition, std::uint64_t samples);

}  // namespace avno::transcription
