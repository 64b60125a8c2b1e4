// The error a command body reports to the front end: a message and an optional fixed name.
#pragma once

#include <optional>
#include <string>

#include "libs/json/value.h"

namespace avno::desktop {

struct CommandError {
  std::string message;
  std::optional<std::string> name;
};

// {"message":…,"name":…}: an object whose keys are held in order, so "message" comes first;
// "name" is null when absent.
json::Value command_error_to_json(const CommandError& error);

}  // namespace avno::desktop
