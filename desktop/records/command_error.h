#pragma once
// The error answer of a failed command: a message for people and an optional fixed code.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/json/value.h"

namespace avno::desktop {

// A plain value, created by the failing command body and moved into its answer.
struct CommandError {
  std::string message;              // any text, possibly empty
  std::optional<std::string> name;  // a fixed lower-snake-case or "refused." code; absent for
                                    // errors that carry only their text

  static CommandError named(std::string_view name, std::string message) {
    return CommandError{std::move(message), std::string(name)};
  }
  static CommandError unnamed(std::string message) { return CommandError{std::move(message), {}}; }
};

// The JSON object {"message": ..., "name": ... or null}. Its keys are held in ascending order,
// so the written text always has "message" first, e.g. {"message":"Chat DB task failed","name":"db_thread"}.
json::Value command_error_to_json(const CommandError& error);

// An error's display text followed by each cause's text, joined by ": ".
std::string error_chain_message(std::span<const std::string_view> texts);

}  // namespace avno::desktop
