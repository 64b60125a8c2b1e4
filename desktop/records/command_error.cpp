/*
 * Builds the JSON form of a command error and joins error texts into one message.
 */
#include "desktop/records/command_error.h"

namespace avno::desktop {

json::Value command_error_to_json(const CommandError& error) {
  json::Object object;
  // An absent code is written as null, so the "name" key is always there.
  object.set("name", error.name ? json::Value(*error.name) : json::Value());
  object.set("message", json::Value(error.message));
  return json::Value(std::move(object));
}

std::string error_chain_message(std::span<const std::string_view> texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ": ";
    out += texts[i];
  }
  return out;
}

}  // namespace avno::desktop
