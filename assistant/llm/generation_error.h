// The language-model engine's one error type. Its display text is the message users see and its
// code is the command error code of the same kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace avno::llm {

class GenerationError {
 public:
  enum class Kind {
    cancelled,
    panicked,
    insufficient_memory,
    invalid_input,
    not_found,
    unsupported,
    prompt_too_long,
    llm,
    tool_call,
  };
  enum class ToolCallKind { unfinished, invalid };

  static GenerationError Cancelled() { return GenerationError(Kind::cancelled, {}, {}); }
  static GenerationError Panicked() { return GenerationError(Kind::panicked, {}, {}); }
  static GenerationError InsufficientMemory() {
    return GenerationError(Kind::insufficient_memory, {}, {});
  }
  // The whole message, e.g. "n_batch must be > 0".
  static GenerationError InvalidInput(std::string text) {
    return GenerationError(Kind::invalid_input, std::move(text), {});
  }
  // "<what> not found at <path>".
  static GenerationError NotFound(std::string_view what, std::string path) {
    return GenerationError(Kind::not_found, std::string(what), std::move(path));
  }
  static GenerationError Unsupported(std::string_view text) {
    return GenerationError(Kind::unsupported, std::string(text), {});
  }
  static GenerationError PromptTooLong(uint64_t prompt_length, uint32_t context_size);
  // "<context>: <detail>": the failed step and the library's reason.
  static GenerationError Llm(std::string_view context, std::string detail) {
    return GenerationError(Kind::llm, std::string(context), std::move(detail));
  }
  static GenerationError ToolCallFailed(ToolCallKind kind);

  Kind kind() const { return kind_; }
  // The lower-snake-case command code ("prompt_too_long").
  std::string_view code() const;
  // The message shown to the user.
  std::string message() const;

  friend bool operator==(const GenerationError&, const GenerationError&) = default;

 private:
  GenerationError(Kind kind, std::string first, std::string second)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

  Kind kind_;
  std::string first_;   // text, what, context; or the formatted numbers of PromptTooLong
  std::string second_;  // path, detail
};

}  // namespace avno::llm
