// How a command declares its arguments and answer once, and how one call is decoded, run and
// answered. The command table (command_table.cpp) binds each command's body to its argument
// list with `bind_command`; nothing else decodes arguments.
//
// Argument kinds, decoded in the order listed: `state<T>(key)` (a managed state), `window()`
// (the calling window), `app()` (the application handle), `raw()` (payload and headers, unread)
// and `arg<T>(key)` (a member of the argument object, read by the JSON layer; std::optional<T>
// makes a missing or null member absent). The first refusal answers the call with the bridge's
// refusal string and the body does not run.
//
// A body returns `void` (answered null), a value (written by the JSON layer), `RawBytes`, or
// `std::expected<…, CommandError>` of those, or a `shell::Task` of any of them when it must wait
// (for a permit) without holding its thread; such a body takes its arguments by value.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/records/command_error.h"
#include "libs/json/schema.h"
#include "libs/json/writer.h"
#include "shell/app.h"
#include "shell/invocation.h"
#include "shell/task.h"

namespace avno::desktop {

// One call while it runs: the application and the call itself.
struct Call {
  shell::AppHandle app;
  shell::Invocation invocation;
};

// What `raw()` hands a body: the payload as sent and the request headers.
struct RawRequest {
  shell::Payload payload;
  shell::Headers headers;
};

// A raw-bytes answer.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

using Refusal = std::string;

// "invalid args `{key}` for command `{name}`: {reason}"
Refusal invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Answers for the two ends of a call.
shell::Answer refusal_answer(const Refusal& refusal);
shell::Answer command_error_answer(const CommandError& error);

template <class T>
struct StateArg {
  std::string_view key;
};
struct WindowArg {};
struct AppArg {};
struct RawArg {};
template <class T>
struct JsonArg {
  std::string_view key;
};

template <class T>
StateArg<T> state(std::string_view key) {
  return {key};
}
inline WindowArg window() { return {}; }
inline AppArg app() { return {}; }
inline RawArg raw() { return {}; }
template <class T>
JsonArg<T> arg(std::string_view key) {
  return {key};
}

namespace detail {

template <class T> struct IsExpected : std::false_type {};
template <class T, class E> struct IsExpected<std::expected<T, E>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsTask : std::false_type {};
template <class T> struct IsTask<shell::Task<T>> : std::true_type {};

template <class T>
std::expected<std::shared_ptr<T>, Refusal> decode(const StateArg<T>& a, Call& call, std::string_view name) {
  auto s = call.app->states().template try_state<T>();
  if (!s) return std::unexpected(invalid_args(name, a.key, "the state it needs is not available"));
  return s;
}

std::expected<std::shared_ptr<shell::Window>, Refusal> decode(const WindowArg&, Call& call, std::string_view name);
std::expected<shell::App*, Refusal> decode(const AppArg&, Call& call, std::string_view name);
std::expected<RawRequest, Refusal> decode(const RawArg&, Call& call, std::string_view name);

// The member of the argument object under `key`: null when the payload is raw bytes (with
// `raw_payload` set), absent (nullptr) when the payload is no object or has no such member.
const json::Value* argument_member(const Call& call, std::string_view key, bool& raw_payload);

template <class T>
std::expected<T, Refusal> decode(const JsonArg<T>& a, Call& call, std::string_view name) {
  bool raw_payload = false;
  const json::Value* member = argument_member(call, a.key, raw_payload);
  if (raw_payload) {
    return std::unexpected(invalid_args(
        name, a.key,
        std::string("command ") + std::string(name) + " expected a value for key " + std::string(a.key) +
            " but the IPC call used a bytes payload"));
  }
  if (member == nullptr) {
    if constexpr (IsOptional<T>::value) {
      return T{};
    } else {
      return std::unexpected(invalid_args(
          name, a.key, std::string("command ") + std::string(name) + " missing required key " + std::string(a.key)));
    }
  }
  auto value = json::from_value<T>(*member);
  if (!value) return std::unexpected(invalid_args(name, a.key, value.error().text()));
  return std::move(*value);
}

template <class R>
shell::Answer to_answer(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (IsExpected<T>::value) {
    if (!result) return command_error_answer(result.error());
    if constexpr (std::is_void_v<typename T::value_type>) {
      return shell::Answer::ok("null");
    } else {
      return to_answer(std::move(*result));
    }
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return shell::Answer::ok("null");
  } else if constexpr (std::is_same_v<T, RawBytes>) {
    return shell::Answer::raw(std::move(result.bytes));
  } else {
    return shell::Answer::ok(json::to_text(result));
  }
}

template <class R>
shell::Task<shell::Answer> answer_when_done(shell::Task<R> task) {
  if constexpr (std::is_void_v<R>) {
    co_await std::move(task);
    co_return shell::Answer::ok("null");
  } else {
    co_return to_answer(co_await std::move(task));
  }
}

template <class Body, class Descs, std::size_t I = 0, class... Done>
shell::Task<shell::Answer> run_decoded(Call& call, std::string_view name, Body& body, const Descs& descs,
                                       Done&&... done) {
  if constexpr (I == std::tuple_size_v<Descs>) {
    using R = std::invoke_result_t<Body&, Done...>;
    if constexpr (IsTask<R>::value) {
      return answer_when_done(body(std::forward<Done>(done)...));
    } else if constexpr (std::is_void_v<R>) {
      body(std::forward<Done>(done)...);
      return shell::ready(shell::Answer::ok("null"));
    } else {
      return shell::ready(to_answer(body(std::forward<Done>(done)...)));
    }
  } else {
    auto decoded = decode(std::get<I>(descs), call, name);
    if (!decoded) return shell::ready(refusal_answer(decoded.error()));
    return run_decoded<Body, Descs, I + 1>(call, name, body, descs, std::forward<Done>(done)..., std::move(*decoded));
  }
}

}  // namespace detail

// Runs one call to its answer (decode, body, result writer): a task that has already ended unless
// the body waits. Panics are caught by the caller.
using CommandHandler = std::function<shell::Task<shell::Answer>(Call&, std::string_view name)>;

template <class Body, class... Descs>
CommandHandler bind_command(Body body, Descs... descs) {
  return [body = std::move(body), descs = std::make_tuple(std::move(descs)...)](Call& call, std::string_view name) mutable {
    return detail::run_decoded(call, name, body, descs);
  };
}

}  // namespace avno::desktop
