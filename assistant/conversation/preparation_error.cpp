/*
 * Turns a preparation error into its display sentence: every kind but failed has a fixed text, and
 * failed appends the text it was built with.
 */
#include "assistant/conversation/preparation_error.h"

namespace avno::conversation {

std::string PreparationError::message() const {
  switch (kind_) {
    case Kind::invalid_history: return "Invalid conversation history";
    case Kind::history_too_large: return "Conversation history exceeds the supported preparation limit";
    case Kind::no_prompt_room: return "The output allowance leaves no room for the prompt; adjust model limits";
    case Kind::summary_unfinished: return "The summary did not finish; the previous memory was kept";
    case Kind::unusable_memory: return "The model did not return usable conversation memory";
    case Kind::changed: return "Conversation changed during preparation; retry the reply";
    case Kind::cancelled: return "Conversation preparation was cancelled";
    case Kind::current_too_long:
      return "The current message and instructions exceed the model's input budget. Shorten the message or adjust "
             "model limits.";
    case Kind::memory_too_long: return "Conversation memory cannot be shortened enough for these model limits";
    case Kind::failed: return "Conversation preparation failed: " + text_;
  }
  // The switch has no default, so a compiler can warn when a new kind has no text. This return
  // covers a value that is no enumerator and gives the function a result on every path.
  return "Conversation preparation failed: " + text_;
}

}  // namespace avno::conversation
