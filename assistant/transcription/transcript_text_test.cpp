/*
 * Checks the transcript clean-up through a table of inputs and exact expected outputs.
 */
#include "assistant/transcription/transcript_text.h"

#include <gtest/gtest.h>

namespace avno::transcription {
namespace {

TEST(CleanTranscriptText, RemovesHesitationsAndCollapsesStutters) {
  // Collapsing needs three equal words of letters, at most two UTF-8 bytes long. The accented word
  // takes three bytes and "a1" holds a digit, so both stay repeated.
  const std::pair<const char*, const char*> cases[] = {
      {"Um, so I think", "so I think"},
      {"Hmm.", ""},
      {"I I I I went", "I went"},
      {"I I went", "I I went"},
      {"no no no", "no"},
      {"No no NO", "No"},
      {"yes yes yes", "yes yes yes"},
      {"a1 a1 a1", "a1 a1 a1"},
      {"\xC3\xA7" "a \xC3\xA7" "a \xC3\xA7" "a", "\xC3\xA7" "a \xC3\xA7" "a \xC3\xA7" "a"},
      {"umbrella", "umbrella"},
      {"uh-huh", "-huh"},
      {"  \t\n ", ""},
      {"uh um, hmm.", ""},
      {"well   uh  then\u3000so", "well then so"},
      {"we we we we", "we"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_transcript_text(in), out) << in;
}

}  // namespace
}  // namespace avno::transcription
