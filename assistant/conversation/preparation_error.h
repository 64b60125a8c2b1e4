// The one error type of conversation preparation; its text is what the user reads.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace avno::conversation {

// A kind plus a text that only failed fills. The constructor is private, so code outside the class
// builds errors through the static functions below.
class PreparationError {
 public:
  // The first five values are written out because of_kind casts a plain number to this type.
  // Reordering them would turn, say, a carried 2 from no_prompt_room into another error; the later
  // kinds may move.
  enum class Kind : std::uint8_t {
    invalid_history = 0,
    history_too_large = 1,
    no_prompt_room = 2,
    summary_unfinished = 3,
    unusable_memory = 4,
    changed,
    cancelled,
    current_too_long,
    memory_too_long,
    failed,
  };

  static PreparationError invalid_history() { return PreparationError(Kind::invalid_history); }
  static PreparationError history_too_large() { return PreparationError(Kind::history_too_large); }
  static PreparationError no_prompt_room() { return PreparationError(Kind::no_prompt_room); }
  static PreparationError summary_unfinished() { return PreparationError(Kind::summary_unfinished); }
  static PreparationError unusable_memory() { return PreparationError(Kind::unusable_memory); }
  static PreparationError changed() { return PreparationError(Kind::changed); }
  static PreparationError cancelled() { return PreparationError(Kind::cancelled); }
  static PreparationError current_too_long() { return PreparationError(Kind::current_too_long); }
  static PreparationError memory_too_long() { return PreparationError(Kind::memory_too_long); }
  // The text becomes the tail of message(), after a fixed prefix, so it should read well behind a
  // colon.
  static PreparationError failed(std::string text) { return PreparationError(Kind::failed, std::move(text)); }
  // The variant of a kind number 0 to 4 (as the validation and acceptance results carry it).
  static PreparationError of_kind(std::uint8_t kind) { return PreparationError(static_cast<Kind>(kind)); }

  // Callers that must tell errors apart compare this, not the wording of message().
  Kind kind() const { return kind_; }
  // The display text.
  std::string message() const;

 private:
  explicit PreparationError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Holds either the value or the error. Callers test it and hand a failure on with
// std::unexpected(x.error()).
template <class T>
using Prepared = std::expected<T, PreparationError>;

}  // namespace avno::conversation
