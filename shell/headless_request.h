// The JSON lines of the headless transport: one call in, one answer out.
//   in:  {"id":N,"cmd":"<name>","args":{...},"window":"main"}
//        {"id":N,"cmd":"<name>","headers":{"<name>":"<value>"},"body_b64":"<base64>"}
//   out: {"id":N,"ok":<JSON>} | {"id":N,"ok_b64":"<base64>"} | {"id":N,"err":<JSON>}
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace avno::shell {

struct HeadlessRequest {
  json::Value id;  // echoed back as given
  std::string command;
  std::string window;
  Payload payload;
  Headers headers;
};

struct HeadlessRequestError {
  json::Value id;  // the line's id when it had one
  std::string reason;
};

// Reads one input line; the error says what is wrong with it, in words.
std::expected<HeadlessRequest, HeadlessRequestError> parse_headless_request(std::string_view line);

// The output line for the answer to call `id`.
std::string headless_answer_line(const json::Value& id, const Answer& answer);

}  // namespace avno::shell
