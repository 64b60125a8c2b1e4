/*
 * Reads tool calls with a cursor that moves forward over the text, guided by the markers and
 * separators in the format's spec. parse_into handles the frame around the calls, read_call one
 * call and read_value one value, and check_call compares the result with the request before the
 * call is kept. There is no recovery: the first defect ends the parse, and calls accepted before
 * it stay in the output list. The strict entry points discard that partial list, while
 * parse_tool_calls_prefix returns it.
 */
#include "assistant/llm/tools/tool_parse.h"

#include <algorithm>
#include <charconv>

#include "assistant/llm/text_ops.h"
#include "libs/core/utf8.h"
#include "libs/json/reader.h"

namespace avno::llm {
namespace {

using records::ToolCall;
using records::ToolValue;

// A cursor over the text; every failed expectation marks the parse defective.
struct Cursor {
  // A view into the caller's text, which must outlive the cursor.
  std::string_view rest;

  // A mismatch consumes nothing, so callers can use this as a test and try something else. An
  // empty piece of a format matches everywhere.
  bool expect(std::string_view s) {
    if (!rest.starts_with(s)) return false;
    rest.remove_prefix(s.size());
    return true;
  }
};

// Stops at the first character other than a-z or underscore: clear_all2 yields clear_all, and the
// 2 left over makes the next expectation fail.
std::optional<std::string> read_tool_identifier(Cursor& c) {
  std::size_t n = 0;
  while (n < c.rest.size() && ((c.rest[n] >= 'a' && c.rest[n] <= 'z') || c.rest[n] == '_')) ++n;
  if (n == 0) return std::nullopt;
  std::string name(c.rest.substr(0, n));
  c.rest.remove_prefix(n);
  return name;
}

// Takes no sign. Digits too large for 64 bits give nullopt, and the cursor moves only on success.
std::optional<std::int64_t> read_digits(Cursor& c) {
  std::size_t n = 0;
  while (n < c.rest.size() && c.rest[n] >= '0' && c.rest[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(c.rest.data(), c.rest.data() + n, v);
  if (ec != std::errc()) return std::nullopt;
  c.rest.remove_prefix(n);
  return v;
}

// One JSON string literal at the cursor, decoded by the JSON reader.
std::optional<std::string> read_json_string(Cursor& c) {
  // Starts behind the opening quote, which the caller has checked. A backslash skips two
  // characters so that an escaped quote does not end the literal: in "a\"b" the index goes 1, 2,
  // 4, 5. A final backslash can carry it past the end, which the size test below also covers.
  std::size_t i = 1;
  while (i < c.rest.size() && c.rest[i] != '"') i += c.rest[i] == '\\' ? 2 : 1;
  if (i >= c.rest.size()) return std::nullopt;
  auto value = json::parse(c.rest.substr(0, i + 1));
  if (!value || !value->is_string()) return std::nullopt;
  c.rest.remove_prefix(i + 1);
  return value->as_string();
}

// Raw consumes the parameter suffix as the end of the value; the other modes leave it to
// read_call. Raw gives text even for numbers, which check_call converts.
std::optional<ToolValue> read_value(Cursor& c, const ToolFormatSpec& spec) {
  switch (spec.quote_mode) {
    case QuoteMode::Raw: {
      auto end = c.rest.find(spec.param_suffix);
      if (end == std::string_view::npos) return std::nullopt;
      ToolValue v{std::string(c.rest.substr(0, end))};
      c.rest.remove_prefix(end + spec.param_suffix.size());
      return v;
    }
    case QuoteMode::QuoteToken:
      if (c.expect(*spec.quote_marker)) {
        auto end = c.rest.find(*spec.quote_marker);
        if (end == std::string_view::npos) return std::nullopt;
        ToolValue v{std::string(c.rest.substr(0, end))};
        c.rest.remove_prefix(end + spec.quote_marker->size());
        return v;
      }
      break;
    case QuoteMode::JsonString:
      if (c.rest.starts_with('"')) {
        auto s = read_json_string(c);
        if (!s) return std::nullopt;
        return ToolValue{std::move(*s)};
      }
      break;
  }
  auto i = read_digits(c);
  if (!i) return std::nullopt;
  return ToolValue{*i};
}

// from_chars accepts no plus sign, so one is removed first: " +5 " gives 5 and "++5" nothing. A
// minus is read, leaving -5 to the range check in check_call.
std::optional<std::int64_t> integer_of_text(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both tests are needed: "5x" reads as 5 without an error but stops before the end.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Checks a call against the request and converts integer texts; false on any defect.
bool check_call(ToolCall& call, const std::vector<std::pair<std::string, ToolValue>>& written,
                const records::ToolRequest& request) {
  auto tool = std::find_if(request.tools.begin(), request.tools.end(),
                           [&](const auto& t) { return t.name == call.name; });
  if (tool == request.tools.end()) return false;
  // An unset list allows every tool, an empty one none.
  if (request.allowed && std::find(request.allowed->begin(), request.allowed->end(), call.name) ==
                             request.allowed->end()) {
    return false;
  }
  for (auto [name, value] : written) {
    auto p = std::find_if(tool->parameters.begin(), tool->parameters.end(),
                          [&](const auto& q) { return q.name == name; });
    if (p == tool->parameters.end()) return false;
    if (const auto* integer = std::get_if<records::ParameterKind::Integer>(&p->kind.kind)) {
      std::optional<std::int64_t> number;
      if (const auto* i = std::get_if<std::int64_t>(&value.value)) number = *i;
      else number = integer_of_text(std::get<std::string>(value.value));
      // The range is 1 to max inclusive, so with a max of 20 both 0 and 21 are refused.
      if (!number || *number < 1 || *number > static_cast<std::int64_t>(integer->max)) return false;
      value.value = *number;
    } else if (!std::holds_alternative<std::string>(value.value)) {
      return false;
    }
    // emplace reports a key that is already there, which catches a parameter written twice.
    if (!call.arguments.emplace(name, std::move(value)).second) return false;
  }
  return std::all_of(tool->parameters.begin(), tool->parameters.end(), [&](const auto& q) {
    return !q.required || call.arguments.contains(q.name);
  });
}

std::optional<ToolCall> read_call(Cursor& c, const ToolFormatSpec& spec,
                                  const records::ToolRequest& request) {
  if (!c.expect(spec.name_prefix)) return std::nullopt;
  auto name = read_tool_identifier(c);
  if (!name || !c.expect(spec.args_open)) return std::nullopt;
  std::vector<std::pair<std::string, ToolValue>> written;
  while (!c.expect(spec.args_close)) {
    // Required from the second parameter on. The loop tests for the closing text first, so an
    // empty argument list passes.
    if (!written.empty() && !c.expect(spec.param_separator)) return std::nullopt;
    if (!c.expect(spec.param_prefix)) return std::nullopt;
    auto parameter = read_tool_identifier(c);
    if (!parameter || !c.expect(spec.value_separator)) return std::nullopt;
    auto value = read_value(c, spec);
    if (!value) return std::nullopt;
    if (spec.quote_mode != QuoteMode::Raw && !c.expect(spec.param_suffix)) return std::nullopt;
    written.emplace_back(std::move(*parameter), std::move(*value));
  }
  ToolCall call{std::move(*name), {}};
  if (!check_call(call, written, request)) return std::nullopt;
  return call;
}

// Appends the calls read before the first defect to `out`; true when the whole text parsed.
bool parse_into(ToolFormat format, std::string_view text, const records::ToolRequest& request,
                std::vector<ToolCall>& out) {
  const auto& spec = tool_format_spec(format);
  const unsigned limit = tool_call_limit(request);
  Cursor c{text};
  if (!c.expect(spec.start_marker)) return false;
  if (spec.list_markers && !c.expect(spec.list_markers->open)) return false;
  for (;;) {
    // Tested before the next call is read, so calls up to the limit stay in out. The count relies
    // on out being empty at the start.
    if (out.size() == limit) return false;
    auto call = read_call(c, spec, request);
    if (!call) return false;
    out.push_back(std::move(*call));
    if (spec.list_markers) {
      if (c.expect(spec.list_markers->close)) return c.rest == spec.end_marker;
      if (!c.expect(spec.list_markers->separator)) return false;
      continue;
    }
    // The call is already in out here, so a missing end marker fails the parse but does not remove
    // the call.
    if (!c.expect(spec.end_marker)) return false;
    if (c.rest.empty()) return true;
    // A separator must lead to another call; one at the end of the text is a defect.
    if (!c.expect(spec.wrap_separator) || c.rest.empty()) return false;
    if (!c.expect(spec.start_marker)) return false;
  }
}

}  // namespace

unsigned tool_call_limit(const records::ToolRequest& request) {
  return std::clamp<unsigned>(request.max_calls, 1, 4);
}

std::expected<std::vector<ToolCall>, GenerationError> parse_tool_calls(
    ToolFormat format, std::string_view text, const records::ToolRequest& request) {
  std::vector<ToolCall> calls;
  if (!parse_into(format, text, request, calls)) {
    return std::unexpected(GenerationError::ToolCallFailed(GenerationError::ToolCallKind::invalid));
  }
  return calls;
}

std::expected<std::vector<ToolCall>, GenerationError> parse_generated_tool_calls(
    ToolFormat format, std::string_view bytes, const records::ToolRequest& request,
    bool ended_at_eog) {
  std::string pending(bytes), text;
  drain_utf8(pending, text, /*flush=*/true);
  auto parsed = parse_tool_calls(format, text, request);
  // The flag matters only after a failed parse: a complete text is accepted even when the model
  // did not end by itself.
  if (!parsed && !ended_at_eog) {
    return std::unexpected(
        GenerationError::ToolCallFailed(GenerationError::ToolCallKind::unfinished));
  }
  return parsed;
}

std::vector<ToolCall> parse_tool_calls_prefix(ToolFormat format, std::string_view bytes,
                                              const records::ToolRequest& request) {
  std::vector<ToolCall> calls;
  if (auto checked = core::check_utf8(core::text_bytes(bytes)); !checked) {
    bytes = bytes.substr(0, checked.error().valid_up_to);
  }
  // The result is ignored because the calls before a defect are what is wanted.
  parse_into(format, bytes, request, calls);
  return calls;
}

}  // namespace avno::llm
