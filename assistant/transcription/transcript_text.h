// Clean-up of dictated text before it is inserted: hesitation sounds go, stutters of very
// short words collapse, white space is normalised. Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace avno::transcription {

// The cleaned text (UTF-8 in, UTF-8 out). Never fails.
std::string clean_transcript_text(std::string_view text);

}  // namespace avno::transcription
