/*
 * Turns one line of JSON into a call, and an answer back into one line. Reading stops at the first
 * fault and reports it with whatever id the line carried, so that even a refusal can be written
 * out under the right call.
 */
#include "shell/headless_request.h"

#include "libs/core/base64.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace avno::shell {

std::expected<HeadlessRequest, HeadlessRequestError> parse_headless_request(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::unexpected(HeadlessRequestError{nullptr, "the line is not JSON: " + parsed.error().text()});
  if (!parsed->is_object()) return std::unexpected(HeadlessRequestError{nullptr, "the line is not a JSON object"});
  HeadlessRequest request;
  // Read before the other members, because each refusal below copies it; a line without an id
  // keeps the default value.
  if (const auto* id = parsed->find("id")) request.id = *id;
  const auto refuse = [&](std::string reason) { return std::unexpected(HeadlessRequestError{request.id, std::move(reason)}); };
  const auto* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return refuse("the line has no \"cmd\" text");
  request.command = cmd->as_string();
  request.window = "main";
  if (const auto* w = parsed->find("window")) {
    if (!w->is_string()) return refuse("\"window\" is not a text");
    request.window = w->as_string();
  }
  // When both are given, body_b64 wins and args is not looked at; with neither, the command
  // receives an empty object.
  if (const auto* body = parsed->find("body_b64")) {
    if (!body->is_string()) return refuse("\"body_b64\" is not a text");
    auto bytes = core::base64_decode(body->as_string());
    if (!bytes) return refuse("\"body_b64\" is not valid Base64");
    request.payload = RawBody{std::move(*bytes)};
  } else if (const auto* args = parsed->find("args")) {
    request.payload = *args;
  } else {
    request.payload = json::Value(json::Object{});
  }
  if (const auto* headers = parsed->find("headers")) {
    if (!headers->is_object()) return refuse("\"headers\" is not an object");
    for (const auto& m : headers->as_object()) {
      if (!m.value.is_string()) return refuse("header \"" + m.key + "\" is not a text");
      request.headers.add(m.key, m.value.as_string());
    }
  }
  return request;
}

// The ok and err texts go in unescaped, so answer.json must already be valid JSON: id 7 with the
// ok text null gives {"id":7,"ok":null}. Bytes become a Base64 string.
std::string headless_answer_line(const json::Value& id, const Answer& answer) {
  std::string line = "{\"id\":" + json::write(id);
  switch (answer.kind) {
    case Answer::Kind::ok: line += ",\"ok\":" + answer.json; break;
    case Answer::Kind::bytes:
      line += ",\"ok_b64\":";
      json::append_string(line, core::base64_encode(answer.bytes));
      break;
    case Answer::Kind::error: line += ",\"err\":" + answer.json; break;
  }
  line += "}";
  return line;
}

}  // namespace avno::shell
