/*
 * Holds the parts of argument decoding and answering that need no template. The decoders take the
 * window, application or raw request from the call, or look up a JSON member for the typed decoder
 * in the header. A refusal goes out as a bare JSON string, a command error as a JSON object.
 */
#include "desktop/command_args.h"

#include <fmt/format.h>

namespace avno::desktop {

Refusal invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

shell::Answer refusal_answer(const Refusal& refusal) {
  std::string text;
  json::append_string(text, refusal);
  return shell::Answer::error(std::move(text));
}

shell::Answer command_error_answer(const CommandError& error) {
  return shell::Answer::error(json::write(command_error_to_json(error)));
}

namespace detail {

std::expected<std::shared_ptr<shell::Window>, Refusal> decode(const WindowArg&, Call& call, std::string_view name) {
  auto w = call.app->get_webview_window(call.invocation.window);
  if (!w) return std::unexpected(invalid_args(name, "window", "the calling web view is not a window's own web view"));
  return w;
}

std::expected<shell::App*, Refusal> decode(const AppArg&, Call& call, std::string_view) { return call.app.get(); }

std::expected<RawRequest, Refusal> decode(const RawArg&, Call& call, std::string_view) {
  // Payload and headers are moved out of the call, so an `arg` listed after `raw()` would read a
  // moved-from payload.
  return RawRequest{std::move(call.invocation.payload), std::move(call.invocation.headers)};
}

const json::Value* argument_member(const Call& call, std::string_view key, bool& raw_payload) {
  const auto* value = std::get_if<json::Value>(&call.invocation.payload);
  raw_payload = value == nullptr;
  return value == nullptr ? nullptr : value->find(key);
}

}  // namespace detail
}  // namespace avno::desktop
