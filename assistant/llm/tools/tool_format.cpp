/*
 * Turns tool calls, tool responses and tool declarations into prompt text in one of three formats.
 * What differs in how a call is written is kept as data in a constant table; call_body walks
 * through one row of it, and render_tool_calls adds the markers around the result. Responses and
 * tool lists differ too much for the table, so they switch on the format instead. render_tool_list
 * joins the parts: it writes the declarations, then an example call made by render_tool_calls,
 * then the worked examples. Nothing here keeps state between calls.
 */
#include "assistant/llm/tools/tool_format.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "libs/json/writer.h"

namespace avno::llm {
namespace {

// Serves both as the quote marker of the second table row and in in_quotes, so call values,
// responses and declarations share one spelling.
constexpr std::string_view kQuote = "<|\"|>";

// A row is picked by the numeric value of the format, so the rows must stand in the enum's order.
// The fields are filled by position: a new field in the middle of ToolFormatSpec shifts the
// strings after it without a compile error where the types agree.
constexpr ToolFormatSpec kSpecs[3] = {
    {QuoteMode::JsonString, std::nullopt, "<|tool_call_start|>", "<|tool_call_end|>", "", "", "(",
     ")", "", "=", "", ", ", ListMarkers{"[", ", ", "]"}},
    {QuoteMode::QuoteToken, kQuote, "<|tool_call>", "<tool_call|>", "", "call:", "{", "}", "", ":",
     "", ",", std::nullopt},
    {QuoteMode::Raw, std::nullopt, "<tool_call>", "</tool_call>", "\n", "\n<function=", ">\n",
     "</function>\n", "<parameter=", ">\n", "\n</parameter>\n", "", std::nullopt},
};

// An empty lookup counts as knowing no token. It is tested first because calling an empty
// std::function throws.
bool both_single(const VocabLookup& vocab, std::string_view a, std::string_view b) {
  return vocab && vocab(a).has_value() && vocab(b).has_value();
}

// Integers are written as bare decimal digits in each format; the quote mode matters for text
// alone.
void append_value(std::string& out, const ToolFormatSpec& spec, const records::ToolValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value.value)) {
    out += std::to_string(*i);
    return;
  }
  const auto& text = std::get<std::string>(value.value);
  switch (spec.quote_mode) {
    case QuoteMode::JsonString: json::append_string(out, text); break;
    // The marker is dereferenced without a check, so a table row with this mode has to set
    // quote_marker.
    case QuoteMode::QuoteToken:
      out += *spec.quote_marker;
      out += text;
      out += *spec.quote_marker;
      break;
    case QuoteMode::Raw: out += text; break;
  }
}

// Writes one call without its start and end marker. With the first row, a call "add" with count -3
// and title x becomes add(count=-3, title="x"); with the second it becomes
// call:add{count:-3,title:...} with the title between quote markers. A call without arguments
// still gets args_open and args_close.
std::string call_body(const ToolFormatSpec& spec, const records::ToolCall& call) {
  std::string out(spec.name_prefix);
  out += call.name;
  out += spec.args_open;
  bool first = true;
  for (const auto& [name, value] : call.arguments) {  // std::map: ascending byte order
    if (!first) out += spec.param_separator;
    first = false;
    out += spec.param_prefix;
    out += name;
    out += spec.value_separator;
    append_value(out, spec, value);
    out += spec.param_suffix;
  }
  out += spec.args_close;
  return out;
}

std::string in_quotes(std::string_view text) { return fmt::format("{0}{1}{0}", kQuote, text); }

// Gives name:{...} with the parts in the fixed order description, enum, type. An empty description
// is left out, so a plain integer parameter "count" has the type part alone.
std::string turn_property(const records::ToolParameter& parameter) {
  std::vector<std::string> parts;
  if (!parameter.description.empty()) parts.push_back("description:" + in_quotes(parameter.description));
  // The default also covers a choice, which adds its enum part but keeps the type STRING.
  const char* type = "STRING";
  if (const auto* choice = std::get_if<records::ParameterKind::Choice>(&parameter.kind.kind)) {
    std::vector<std::string> values;
    for (const auto& v : choice->values) values.push_back(in_quotes(v));
    parts.push_back(fmt::format("enum:[{}]", fmt::join(values, ",")));
  } else if (std::holds_alternative<records::ParameterKind::Integer>(parameter.kind.kind)) {
    type = "INTEGER";
  }
  parts.push_back("type:" + in_quotes(type));
  // Doubled braces are fmt's escape for a literal brace, so the outer pair is output and the inner
  // {} is the placeholder.
  return fmt::format("{}:{{{}}}", parameter.name, fmt::join(parts, ","));
}

}  // namespace

// The index is not range-checked, so the format must be one of the three table rows. The reference
// points into the constant table and stays valid for the whole run.
const ToolFormatSpec& tool_format_spec(ToolFormat format) {
  return kSpecs[static_cast<int>(format)];
}

// The order is relied upon: build_tool_grammar reads the start marker at index 0, the end marker
// at 1 and the quote marker, if present, at 2.
std::vector<std::string> tool_format_markers(ToolFormat format) {
  const auto& spec = tool_format_spec(format);
  std::vector<std::string> markers{std::string(spec.start_marker), std::string(spec.end_marker)};
  if (spec.quote_marker) markers.emplace_back(*spec.quote_marker);
  return markers;
}

std::string render_tool_calls(ToolFormat format, const std::vector<records::ToolCall>& calls) {
  const auto& spec = tool_format_spec(format);
  std::string out;
  // With list markers a single marker pair encloses all calls, and an empty vector still gives an
  // empty list between the markers. Without them each call carries its own pair, and an empty
  // vector gives an empty string.
  if (spec.list_markers) {
    out += spec.start_marker;
    out += spec.list_markers->open;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (i > 0) out += spec.list_markers->separator;
      out += call_body(spec, calls[i]);
    }
    out += spec.list_markers->close;
    out += spec.end_marker;
    return out;
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (i > 0) out += spec.wrap_separator;
    out += spec.start_marker;
    out += call_body(spec, calls[i]);
    out += spec.end_marker;
  }
  return out;
}

std::string render_tool_response(ToolFormat format, std::string_view tool_name,
                                 std::string_view content, const VocabLookup& vocab) {
  switch (format) {
    case ToolFormat::lfm:
      // The markers are used as a pair or not at all: if either is not a single token, the bare
      // content is returned.
      if (both_single(vocab, "<|tool_response_start|>", "<|tool_response_end|>")) {
        return fmt::format("<|tool_response_start|>{}<|tool_response_end|>", content);
      }
      return std::string(content);
    case ToolFormat::gemma:
      return fmt::format("<|tool_response>response:{}{{value:{}}}<tool_response|>", tool_name,
                         in_quotes(content));
    case ToolFormat::qwen: return std::string(content);
  }
  // Reached only by a value that matches no case; it keeps the function returning a string.
  return std::string(content);
}

// A tool without parameters still gets an empty "properties" object and an empty "required" array.
// "required" follows the order of declaration.
json::Value tool_json_schema(const records::ToolSpec& spec) {
  json::Object properties;
  json::Array required;
  for (const auto& parameter : spec.parameters) {
    json::Object property{{"description", parameter.description}};
    if (const auto* choice = std::get_if<records::ParameterKind::Choice>(&parameter.kind.kind)) {
      json::Array values(choice->values.begin(), choice->values.end());
      property.set("enum", std::move(values));
      property.set("type", "string");
    } else if (std::holds_alternative<records::ParameterKind::Integer>(parameter.kind.kind)) {
      property.set("type", "integer");
    } else {
      property.set("type", "string");
    }
    properties.set(parameter.name, std::move(property));
    if (parameter.required) required.emplace_back(parameter.name);
  }
  json::Object parameters{{"properties", std::move(properties)},
                          {"required", std::move(required)},
                          {"type", "object"}};
  return json::Object{{"description", spec.description},
                      {"name", spec.name},
                      {"parameters", std::move(parameters)}};
}

// Leaves out the whole parameters section for a tool without parameters, and the required list
// when each parameter is optional. The tool's description is written even when empty.
std::string render_turn_tool_declaration(const records::ToolSpec& spec) {
  std::string out = fmt::format("declaration:{}{{description:{}", spec.name, in_quotes(spec.description));
  if (!spec.parameters.empty()) {
    // Sorting pointers leaves the caller's spec untouched. Properties come out in name order,
    // while the required list below keeps the order of declaration.
    std::vector<const records::ToolParameter*> sorted;
    for (const auto& p : spec.parameters) sorted.push_back(&p);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->name < b->name; });
    std::vector<std::string> properties, required;
    for (const auto* p : sorted) properties.push_back(turn_property(*p));
    for (const auto& p : spec.parameters) {
      if (p.required) required.push_back(in_quotes(p.name));
    }
    // Each piece ends with its own comma because the type part always follows, whether or not a
    // required list stands between.
    out += fmt::format(",parameters:{{properties:{{{}}},", fmt::join(properties, ","));
    if (!required.empty()) out += fmt::format("required:[{}],", fmt::join(required, ","));
    // This brace closes the parameters section; the one added last closes the declaration itself.
    out += "type:" + in_quotes("OBJECT") + "}";
  }
  out += "}";
  return out;
}

std::string render_tool_list(ToolFormat format, const std::vector<records::ToolSpec>& specs,
                             const std::vector<records::ToolExample>& examples,
                             const VocabLookup& vocab) {
  std::string out;
  switch (format) {
    case ToolFormat::lfm: {
      std::vector<std::string> schemas;
      for (const auto& s : specs) schemas.push_back(json::write(tool_json_schema(s)));
      const bool markers = both_single(vocab, "<|tool_list_start|>", "<|tool_list_end|>");
      out = fmt::format("List of tools: {}[{}]{}", markers ? "<|tool_list_start|>" : "",
                        fmt::join(schemas, ", "), markers ? "<|tool_list_end|>" : "");
      break;
    }
    case ToolFormat::gemma:
      for (const auto& s : specs) out += "<|tool>" + render_turn_tool_declaration(s) + "<tool|>";
      break;
    case ToolFormat::qwen: {
      std::vector<std::string> lines;
      for (const auto& s : specs) {
        lines.push_back(json::write(json::Object{{"function", tool_json_schema(s)}, {"type", "function"}}));
      }
      out = fmt::format(
          "# Tools\n\nYou have access to the following functions:\n\n<tools>\n{}\n</tools>\n\n"
          "If you choose to call a function ONLY reply in the following format with NO "
          "suffix:\n\n<tool_call>\n<function=example_function_name>\n"
          "<parameter=example_parameter_1>\nvalue_1\n</parameter>\n</function>\n</tool_call>",
          fmt::join(lines, "\n"));
      break;
    }
  }
  // The example goes through render_tool_calls, so the format shown to the model cannot drift from
  // the one used for real calls.
  const records::ToolCall example{"tool_name", {{"parameter", {std::string("value")}}}};
  out += "\nWhen a tool fits the user's request, call it instead of describing it, in this "
         "format with nothing else: ";
  out += render_tool_calls(format, {example});
  if (!examples.empty()) {
    out += "\n\nExamples:";
    for (const auto& e : examples) {
      out += "\nUser: " + e.user + "\nAssistant: ";
      // The reply is used only when the example has no calls; otherwise the calls stand in its
      // place.
      out += e.calls.empty() ? e.reply : render_tool_calls(format, e.calls);
    }
  }
  return out;
}

}  // namespace avno::llm
