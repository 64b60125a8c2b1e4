// Word-level cues of a question that decide how grounding treats it: whether it points back at
// what was said before (a pronoun or demonstrative that does not just start a time expression
// such as "this week"), and whether it speaks of, or compares, the user's own things. Words are
// maximal runs of letters and digits (Unicode alphabetic or numeric), compared lower-cased.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace avno::conversation {

// The question's words, lower-cased with the full Unicode mapping.
std::vector<std::string> question_words(std::string_view question);

bool refers_to_earlier_context(std::string_view question);
// "my" or "our" (not "mine" or "ours").
bool mentions_my_or_our(std::string_view question);
// Mentions "my" or "our" and uses a comparison word.
bool is_comparison_question(std::string_view question);

}  // namespace avno::conversation
