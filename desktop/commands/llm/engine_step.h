// The boundary around one engine step of a command: engine errors become command errors, and a
// panic is logged ("command=<name> panic=<text>" under "Panic") and answered as "llm_panic"
// "<name> panicked: <text>".
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <type_traits>

#include "desktop/commands/llm/llm_state.h"
#include "libs/log/panic.h"

namespace avno::desktop::llm {

// `step` returns std::expected<V, engine::GenerationError>; the answer is T (T{} when V is void).
template <class T, class F>
std::expected<T, CommandError> run_engine_step(std::string_view command, F&& step) {
  auto outcome = catch_panic([&]() -> std::expected<T, CommandError> {
    auto result = step();
    if (!result) return std::unexpected(generation_command_error(result.error()));
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
      return T{};
    } else {
      return T(std::move(*result));
    }
  });
  if (!outcome) {
    log_command_panic(command, outcome.error());
    return std::unexpected(
        CommandError{fmt::format("{} panicked: {}", command, outcome.error()), "llm_panic"});
  }
  return std::move(*outcome);
}

}  // namespace avno::desktop::llm
