#include "desktop/records/command_error.h"

namespace avno::desktop {

json::Value command_error_to_json(const CommandError& error) {
  json::Object object;
  object.set("name", error.name ? json::Value(*error.name) : json::Value(nullptr));
  object.set("message", error.message);
  return object;
}

}  // namespace avno::desktop
