// How one window of the recorded final pass continues the transcript: the new words are
// aligned with the words carried over from the live pass or the previous window, so that no
// committed word repeats and none is dropped. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "assistant/voice/timed_word.h"
#include "assistant/voice/voice_error.h"

namespace avno::voice {

// The window [start, end) of the recording gave `fresh` (window-relative words); `carried`
// are the uncommitted words so far. `alignment_lost` or `finalize_failed` when the two lists
// cannot be reconciled.
std::expected<TranscriptStep, VoiceError> assemble_recorded_transcript(const CommitContext& context,
                                                                       std::vector<TimedWord> fresh,
                                                                       const std::vector<TimedWord>& carried,
                                                                       std::uint64_t start, std::uint64_t end, bool final);

// A step that commits nothing: the words are the hypothesis and the remaining list.
TranscriptStep recorded_pass_state(const CommitContext& context, const std::vector<TimedWord>& words);

}  // namespace avno::voice
