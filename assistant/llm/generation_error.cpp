/*
 * Builds the errors that need formatting and turns a stored kind with its two strings into a code
 * and a display text. The strings mean different things for each kind, so a factory and its case
 * in `message` must change together.
 */
#include "assistant/llm/generation_error.h"

#include <fmt/format.h>

namespace avno::llm {

// Both numbers are stored as text, so the defaulted comparison also tells two such errors with
// different lengths apart.
GenerationError GenerationError::PromptTooLong(uint64_t prompt_length, uint32_t context_size) {
  return GenerationError(Kind::prompt_too_long, std::to_string(prompt_length),
                         std::to_string(context_size));
}

// The word stored here is what `message` compares with to choose its sentence; any word other than
// "invalid" reads as unfinished.
GenerationError GenerationError::ToolCallFailed(ToolCallKind kind) {
  return GenerationError(Kind::tool_call, kind == ToolCallKind::invalid ? "invalid" : "unfinished",
                         {});
}

std::string_view GenerationError::code() const {
  switch (kind_) {
    case Kind::cancelled:
      return "cancelled";
    case Kind::panicked:
      return "panicked";
    case Kind::insufficient_memory:
      return "insufficient_memory";
    case Kind::invalid_input:
      return "invalid_input";
    case Kind::not_found:
      return "not_found";
    case Kind::unsupported:
      return "unsupported";
    case Kind::prompt_too_long:
      return "prompt_too_long";
    case Kind::llm:
      return "llm";
    case Kind::tool_call:
      return "tool_call";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks a case.
  return "llm";
}

std::string GenerationError::message() const {
  switch (kind_) {
    case Kind::cancelled:
      return "Generation cancelled";
    case Kind::panicked:
      return "Generation panicked";
    case Kind::insufficient_memory:
      return "Insufficient memory for inference";
    case Kind::invalid_input:
    case Kind::unsupported:
      return first_;
    case Kind::not_found:
      return fmt::format("{} not found at {}", first_, second_);
    case Kind::prompt_too_long:
      return fmt::format("Prompt length {} exceeds context size {}", first_, second_);
    case Kind::llm:
      return fmt::format("{}: {}", first_, second_);
    case Kind::tool_call:
      return first_ == "invalid" ? "The model produced an invalid tool call"
                                 : "The model did not finish its tool call";
  }
  return first_;
}

}  // namespace avno::llm
