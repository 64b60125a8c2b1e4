// A recognised word with its place in the audio, and the committed end of a transcript.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace avno::voice {

// Sample positions at 16 kHz: relative to the window start out of the recogniser, absolute
// (session stream) once shifted.
struct TimedWord {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const TimedWord&, const TimedWord&) = default;
};

// Where the committed transcript ends: its last word (absent before the first commit of a
// segment) and the sample mark up to which audio is accounted for.
struct CommitContext {
  std::optional<TimedWord> last_word;
  std::uint64_t committed_mark = 0;
};

// What one recognised window did to the transcript (live or recorded pass).
struct TranscriptStep {
  std::string hypothesis;            // the words after the committed ones, joined
  std::vector<TimedWord> remaining;  // those words
  CommitContext context;             // after the step
  std::uint64_t commit_start = 0;
  std::uint64_t commit_end = 0;
  std::optional<std::string> committed_text;  // present when words were committed
};

}  // namespace avno::voice
