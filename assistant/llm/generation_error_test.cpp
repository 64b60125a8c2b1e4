/*
 * Pins the code and the exact display text of every error kind in one table. Each row builds its
 * error through the public factory, so the factory's argument order is checked along with the
 * formatting. The tool call kind has two rows because one code covers two messages.
 */
#include "assistant/llm/generation_error.h"

#include <gtest/gtest.h>

namespace avno::llm {
namespace {

TEST(GenerationError, CodesAndMessages) {
  struct Case {
    GenerationError error;
    std::string_view code;
    std::string message;
  };
  // Rows with two arguments use distinct values, so swapping them would show: 5000 and 4096 must
  // come out as length first, context size second.
  const Case cases[] = {
      {GenerationError::Cancelled(), "cancelled", "Generation cancelled"},
      {GenerationError::Panicked(), "panicked", "Generation panicked"},
      {GenerationError::InsufficientMemory(), "insufficient_memory",
       "Insufficient memory for inference"},
      {GenerationError::InvalidInput("n_batch must be > 0"), "invalid_input",
       "n_batch must be > 0"},
      {GenerationError::NotFound("mmproj file", "/x/mm.gguf"), "not_found",
       "mmproj file not found at /x/mm.gguf"},
      {GenerationError::Unsupported("Tools are not available with images"), "unsupported",
       "Tools are not available with images"},
      {GenerationError::PromptTooLong(5000, 4096), "prompt_too_long",
       "Prompt length 5000 exceeds context size 4096"},
      {GenerationError::Llm("Failed to create context", "out of slots"), "llm",
       "Failed to create context: out of slots"},
      {GenerationError::ToolCallFailed(GenerationError::ToolCallKind::unfinished), "tool_call",
       "The model did not finish its tool call"},
      {GenerationError::ToolCallFailed(GenerationError::ToolCallKind::invalid), "tool_call",
       "The model produced an invalid tool call"},
  };
  for (const auto& c : cases) {
    // The expected message is printed on a mismatch to tell which row failed, since both tool call
    // rows share a code.
    EXPECT_EQ(c.error.code(), c.code) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
  }
}

}  // namespace
}  // namespace avno::llm
