// A front-end call as the transport hands it to the dispatcher, and its one answer.
// A call is owned by whoever runs it; `Responder` may be moved to any thread and answers once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "libs/json/value.h"

namespace avno::shell {

// Request headers, looked up by name without regard to ASCII case.
class Headers {
 public:
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  // The value when the header is present and readable text (tab or 0x20-0x7E only).
  std::optional<std::string_view> text(std::string_view name) const;
  bool contains(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct RawBody {
  std::vector<std::uint8_t> bytes;
};

// The payload: a JSON value (normally an object of arguments) or the raw bytes of a body.
using Payload = std::variant<json::Value, RawBody>;

// The answer: the JSON text of a result, raw bytes, or the JSON text of an error value (a
// CommandError object or the bridge's refusal string). Texts are sent unchanged.
struct Answer {
  enum class Kind { ok, bytes, error };
  Kind kind = Kind::ok;
  std::string json;
  std::vector<std::uint8_t> bytes;

  static Answer ok(std::string json_text) { return {Kind::ok, std::move(json_text), {}}; }
  static Answer raw(std::vector<std::uint8_t> b) { return {Kind::bytes, {}, std::move(b)}; }
  static Answer error(std::string json_text) { return {Kind::error, std::move(json_text), {}}; }
};

// Answers a call exactly once; later answers are dropped. Thread-safe to move, not to share.
class Responder {
 public:
  explicit Responder(std::function<void(Answer)> send) : send_(std::move(send)) {}
  Responder(Responder&&) = default;
  Responder& operator=(Responder&&) = default;
  void answer(Answer a) {
    if (auto send = std::exchange(send_, nullptr)) send(std::move(a));
  }
  bool answered() const { return !send_; }

 private:
  std::function<void(Answer)> send_;
};

struct Invocation {
  std::string command;
  std::string window = "main";  // the calling web view's label
  // The call comes from the application's own pages (the window's scheme, or the headless
  // transport); plugin calls from anywhere else are refused.
  bool own_origin = false;
  Payload payload;
  Headers headers;
  Responder responder{nullptr};
};

}  // namespace avno::shell
