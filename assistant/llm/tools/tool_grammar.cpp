/*
 * Builds a GBNF grammar that lets a model write only calls of the declared tools, and compiles it
 * into a llama.cpp sampler. build_tool_grammar first resolves the format's markers to token ids,
 * then turns the quote source into word rules, then each usable tool into parameter rules, and
 * finally joins them under "root" and "call". The separators come from the same table that renders
 * calls, so both sides agree on the text. The quote rules must come before the tool rules, because
 * a tool that needs a quote is left out when there are no words.
 */
#include "assistant/llm/tools/tool_grammar.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "assistant/llm/control_text.h"
#include "assistant/llm/library_log.h"
#include "libs/core/utf8.h"
#include "libs/json/utf8.h"
#include "libs/json/writer.h"

namespace avno::llm {
namespace {

// Bounds the size of the grammar: each word gets its own rule, so a long source adds at most 192
// word rules and the "quote" rule. Words past the limit cannot be quoted.
constexpr std::size_t kMaxQuoteWords = 192;

// Shared input of the rule builders. It holds a reference to the format's table row, and has_words
// must be set before add_tool_rules runs.
struct Grammar {
  const ToolFormatSpec& spec;
  std::string q;  // the quote marker's token reference (turn-marker format)
  bool has_words = false;
};

// Escapes twice in the JSON format, first for JSON and then for the grammar. The text a"b becomes
// a\"b in JSON, and the literal "a\\\"b" matches exactly that. The outer quotes added by the JSON
// writer are cut off, because wrap puts them once around the whole value.
std::string vlit(const ToolFormatSpec& spec, std::string_view s) {
  if (spec.quote_mode != QuoteMode::JsonString) return grammar_literal(s);
  std::string escaped;
  json::append_string(escaped, s);
  return grammar_literal(std::string_view(escaped).substr(1, escaped.size() - 2));
}

// Expects an expression whose literals have no quotes of their own. Raw values are returned
// unchanged.
std::string wrap(const Grammar& g, std::string_view x) {
  switch (g.spec.quote_mode) {
    case QuoteMode::QuoteToken: return fmt::format("{0} {1} {0}", g.q, x);
    case QuoteMode::JsonString: return fmt::format("{0} {1} {0}", grammar_literal("\""), x);
    case QuoteMode::Raw: break;
  }
  return std::string(x);
}

// An empty separator adds nothing to the rule; otherwise the trailing space keeps the literal
// apart from the next symbol.
std::string sep(std::string_view s) { return s.empty() ? std::string() : grammar_literal(s) + " "; }

// Length in bytes of the first character; s must not be empty. The minimum keeps the result within
// s when a multi-byte sequence is cut off at its end.
std::size_t char_length(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return 1;
  return std::min(s.size(),
                  json::utf8::next(reinterpret_cast<const unsigned char*>(s.data()), s.size()).length);
}

// The words of the quote source and whether they were split at white space.
std::pair<std::vector<std::string>, bool> quote_words(std::string_view source) {
  // Trimming comes first, so that white space at the edges does not count as a space between
  // words.
  source = core::trim_unicode_space(source);
  const bool ascii = std::all_of(source.begin(), source.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool has_space = false;
  for (std::size_t i = 0; i < source.size(); i += char_length(source.substr(i))) {
    if (core::leading_unicode_space(source.substr(i)) > 0) has_space = true;
  }
  std::vector<std::string> words;
  // Text with non-ASCII characters and no white space is split into characters: 你好 gives two
  // words. A single ASCII word such as "hello" stays whole.
  const bool per_char = !ascii && !has_space;
  std::string current;
  for (std::size_t i = 0; i < source.size() && words.size() < kMaxQuoteWords;) {
    if (per_char) {
      std::size_t n = char_length(source.substr(i));
      words.emplace_back(source.substr(i, n));
      i += n;
    } else if (std::size_t n = core::leading_unicode_space(source.substr(i))) {
      // The check on current means that several spaces in a row give no empty words. clear() is
      // needed after the move, which leaves the string in an unspecified state.
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      i += n;
    } else {
      std::size_t c = char_length(source.substr(i));
      current += source.substr(i, c);
      i += c;
    }
  }
  // The last word has no white space after it, so the loop leaves it here to be added.
  if (!current.empty() && words.size() < kMaxQuoteWords) words.push_back(std::move(current));
  return {std::move(words), !per_char};
}

// Strips repeatedly, so "done?!" becomes "done", and a word made of punctuation alone becomes
// empty. The result is a view into the given word.
std::string_view without_trailing_punctuation(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kWide = {"。", "！", "？", "、", "，"};
  for (;;) {
    if (word.empty()) return word;
    auto c = static_cast<unsigned char>(word.back());
    // These four ranges are the ASCII punctuation characters; letters, digits and the delete
    // character fall outside.
    if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
        (c >= 0x7B && c <= 0x7E)) {
      word.remove_suffix(1);
      continue;
    }
    auto wide = std::find_if(kWide.begin(), kWide.end(), [&](auto w) { return word.ends_with(w); });
    if (wide == kWide.end()) return word;
    word.remove_suffix(wide->size());
  }
}

// Lets a value be any unbroken run of source words. "Buy milk." gives quote ::= w0 | w1, w0 ::=
// "Buy" (" " w1)? and w1 ::= "milk." | "milk": the start is free, each word may be the last, and
// none can be skipped. An empty source adds no rules, which the caller reads as having no words.
void add_quote_rules(const ToolFormatSpec& spec, std::string_view source,
                     std::vector<std::string>& rules) {
  auto [words, spaced] = quote_words(source);
  if (words.empty()) return;
  // Characters split from text without spaces follow each other directly, so they get no joiner.
  const std::string joiner = spaced ? grammar_literal(" ") + " " : "";
  std::vector<std::string> names;
  for (std::size_t i = 0; i < words.size(); ++i) names.push_back(fmt::format("w{}", i));
  rules.push_back(fmt::format("quote ::= {}", fmt::join(names, " | ")));
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string rule = fmt::format("w{} ::= {}", i, vlit(spec, words[i]));
    if (i + 1 < words.size()) rule += fmt::format(" ({}w{})?", joiner, i + 1);
    auto shortened = without_trailing_punctuation(words[i]);
    // This alternative has no continuation, so punctuation can be dropped only from the last word
    // of a quote. A word that is nothing but punctuation gets no shortened form, which would be
    // empty.
    if (!shortened.empty() && shortened != words[i]) rule += " | " + vlit(spec, shortened);
    rules.push_back(std::move(rule));
  }
}

// Free text of 1 to 128 characters. Each class excludes what could be taken for the end of the
// value: "<" in the two marker formats, a bare quote or backslash in JSON, where an escaped pair
// counts as one.
std::string text_expression(const Grammar& g) {
  switch (g.spec.quote_mode) {
    case QuoteMode::Raw: return R"([^<\n\x00-\x1F]{1,128})";
    case QuoteMode::JsonString: return R"("\"" ([^"\\\x00-\x1F] | "\\" ["\\]){1,128} "\"")";
    case QuoteMode::QuoteToken: return g.q + R"( [^<\x00-\x1F]{1,128} )" + g.q;
  }
  return {};
}

// The Quote case refers to the rule "quote", which exists only if the source had words;
// add_tool_rules filters such parameters out beforehand. The parentheses around a choice keep the
// quotes outside all its alternatives, as in "\"" ("low" | "high") "\"". Integers get no quotes,
// just as append_value writes them.
std::string value_expression(const Grammar& g, const records::ParameterKind& kind) {
  using K = records::ParameterKind;
  if (std::holds_alternative<K::Quote>(kind.kind)) return wrap(g, "quote");
  if (const auto* choice = std::get_if<K::Choice>(&kind.kind)) {
    std::vector<std::string> values;
    for (const auto& v : choice->values) values.push_back(vlit(g.spec, v));
    return wrap(g, fmt::format("({})", fmt::join(values, " | ")));
  }
  if (const auto* integer = std::get_if<K::Integer>(&kind.kind)) return integer_expression(integer->max);
  return text_expression(g);
}

bool is_quote(const records::ToolParameter& p) {
  return std::holds_alternative<records::ParameterKind::Quote>(p.kind.kind);
}

// The tool's rules appended to `rules`; its call alternative, or none when it is left out.
std::optional<std::string> add_tool_rules(const Grammar& g, const records::ToolSpec& tool,
                                          std::size_t i, std::vector<std::string>& rules) {
  std::vector<const records::ToolParameter*> params;
  for (const auto& p : tool.parameters) {
    // Without words a quote cannot be filled: an optional parameter is dropped, a required one
    // rules out the whole tool. The return happens before a rule is added, so a rejected tool
    // leaves nothing behind in the list.
    if (is_quote(p) && !g.has_words) {
      if (p.required) return std::nullopt;
      continue;
    }
    params.push_back(&p);
  }
  // The grammar accepts arguments in this order alone, which is also the ascending name order of
  // rendered calls.
  std::sort(params.begin(), params.end(), [](auto* a, auto* b) { return a->name < b->name; });
  const std::size_t n = params.size();
  // Two chains run over the parameters: f{j} means that no argument has been written yet, r{j}
  // that one has, so the next needs a separator. Both end in an empty rule at index n. Take tool 0
  // with optional a and required b: t0f0 either writes a and goes on to t0r1, which puts the
  // separator before b, or skips to t0f1, which writes b without one.
  rules.push_back(fmt::format("t{}r{} ::= \"\"", i, n));
  rules.push_back(fmt::format("t{}f{} ::= \"\"", i, n));
  // Counts down from n - 1 to 0. The test comes before the decrement takes effect in the body, so
  // the unsigned index also works for n = 0.
  for (std::size_t j = n; j-- > 0;) {
    const auto& p = *params[j];
    std::string value = fmt::format(
        "{} {}", grammar_literal(fmt::format("{}{}{}", g.spec.param_prefix, p.name, g.spec.value_separator)),
        value_expression(g, p.kind));
    if (!g.spec.param_suffix.empty()) value += " " + grammar_literal(g.spec.param_suffix);
    // Both variants continue in the r chain, because after this value an argument has been
    // written.
    const std::string next_r = fmt::format("t{}r{}", i, j + 1);
    const std::string a = fmt::format("{}{} {}", sep(g.spec.param_separator), value, next_r);
    const std::string b = fmt::format("{} {}", value, next_r);
    if (p.required) {
      rules.push_back(fmt::format("t{}r{} ::= {}", i, j, a));
      rules.push_back(fmt::format("t{}f{} ::= {}", i, j, b));
    } else {
      // The second alternative skips the parameter and stays in the same chain, so a skipped
      // parameter does not cause a separator.
      rules.push_back(fmt::format("t{}r{} ::= {} | {}", i, j, a, next_r));
      rules.push_back(fmt::format("t{}f{} ::= {} | t{}f{}", i, j, b, i, j + 1));
    }
  }
  return fmt::format("{} t{}f0 {}",
                     grammar_literal(fmt::format("{}{}{}", g.spec.name_prefix, tool.name, g.spec.args_open)),
                     i, grammar_literal(g.spec.args_close));
}

// Matches one token by its id and not by its spelling, so ordinary tokens that spell out the
// marker do not fit.
std::string token_ref(llama_token id) { return fmt::format("<[{}]>", id); }

}  // namespace

// Bytes from 0x80 up are copied unchanged, which keeps UTF-8 text intact. Control characters
// without a short escape become hex, for example \x01.
std::string grammar_literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // The test uses the unsigned value, since a plain char may be negative for UTF-8 bytes and
        // would then count as a control character.
        if (c < 0x20) out += fmt::format("\\x{:02X}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

// Splits the range into alternatives by digits. For 325 they are: [1-9] [0-9]{0,1} for 1 to 99,
// [1-2] [0-9]{2} for 100 to 299, "3" [0-1] [0-9] for 300 to 319, "3" "2" [0-4] for 320 to 324, and
// the exact digits for 325.
std::string integer_expression(std::uint32_t max) {
  const std::string digits = std::to_string(max);
  const std::size_t g = digits.size();
  std::vector<std::string> alternatives;
  // Covers the numbers with fewer digits than max; a one-digit max has none, so neither condition
  // holds.
  if (g >= 3) alternatives.push_back(fmt::format("[1-9] [0-9]{{0,{}}}", g - 2));
  if (g == 2) alternatives.push_back("[1-9]");
  std::string prefix;
  for (std::size_t k = 0; k < g; ++k) {
    const int d = digits[k] - '0';
    // The first digit starts at 1 to rule out leading zeros. Where the digit of max equals the
    // lower bound nothing smaller exists, so 100 gets no alternative from this loop.
    const int lo = k == 0 ? 1 : 0;
    if (d > lo) {
      std::string alt = fmt::format("{}[{}-{}]", prefix, lo, d - 1);
      const std::size_t rest = g - k - 1;
      if (rest == 1) alt += " [0-9]";
      if (rest >= 2) alt += fmt::format(" [0-9]{{{}}}", rest);
      alternatives.push_back(std::move(alt));
    }
    prefix += grammar_literal(digits.substr(k, 1)) + " ";
  }
  std::vector<std::string> exact;
  for (char c : digits) exact.push_back(grammar_literal(std::string(1, c)));
  alternatives.push_back(fmt::format("{}", fmt::join(exact, " ")));
  return fmt::format("({})", fmt::join(alternatives, " | "));
}

std::expected<std::string, GenerationError> build_tool_grammar(ToolFormat format,
                                                               const records::ToolRequest& request,
                                                               bool allowed_only,
                                                               const VocabLookup& vocab) {
  const auto& spec = tool_format_spec(format);
  std::vector<std::string> refs;
  // The quote marker is looked up as well, so a format that has one needs it as a single token
  // too. An empty lookup counts as a missing token.
  for (const auto& marker : tool_format_markers(format)) {
    auto id = vocab ? vocab(marker) : std::nullopt;
    if (!id) return std::unexpected(GenerationError::Unsupported("This model lacks its native tool-call tokens"));
    refs.push_back(token_ref(*id));
  }
  Grammar g{spec, refs.size() > 2 ? refs[2] : std::string(), false};
  std::vector<std::string> quote_rules, tool_rules, calls;
  // Has to run before the tool loop, because add_tool_rules reads has_words.
  add_quote_rules(spec, request.quote_source, quote_rules);
  g.has_words = !quote_rules.empty();
  for (std::size_t i = 0; i < request.tools.size(); ++i) {
    const auto& tool = request.tools[i];
    // A request without an allowed list is not filtered, even when allowed_only is set.
    if (allowed_only && request.allowed &&
        std::find(request.allowed->begin(), request.allowed->end(), tool.name) == request.allowed->end()) {
      continue;
    }
    // The index is the position in the request, so rule names stay distinct even when tools before
    // this one were skipped.
    if (auto call = add_tool_rules(g, tool, i, tool_rules)) calls.push_back(std::move(*call));
  }
  if (calls.empty()) {
    return std::unexpected(GenerationError::InvalidInput("No tool can be called with this request"));
  }
  // The first call is mandatory, so this counts the further ones: max_calls 0 or 1 gives 0, 3
  // gives 2, and 9 is cut to 4 and gives 3.
  const unsigned more = std::clamp<unsigned>(request.max_calls, 1, 4) - 1;
  const std::string& s = refs[0];
  const std::string& e = refs[1];
  std::vector<std::string> rules;
  // Here the token pair stands once around the list and the separator is repeated with each
  // further call. In the other branch the repeated group holds the whole pair, with the wrap
  // separator before it.
  if (spec.list_markers) {
    rules.push_back(fmt::format("root ::= {} {} call ({} call){{0,{}}} {} {}", s,
                                grammar_literal(spec.list_markers->open),
                                grammar_literal(spec.list_markers->separator), more,
                                grammar_literal(spec.list_markers->close), e));
  } else {
    rules.push_back(fmt::format("root ::= {0} call {1} ({2}{0} call {1}){{0,{3}}}", s, e,
                                sep(spec.wrap_separator), more));
  }
  // Each repetition chooses anew among the alternatives, so several calls may use the same tool or
  // different ones.
  rules.push_back(fmt::format("call ::= {}", fmt::join(calls, " | ")));
  rules.insert(rules.end(), quote_rules.begin(), quote_rules.end());
  rules.insert(rules.end(), tool_rules.begin(), tool_rules.end());
  return fmt::format("{}", fmt::join(rules, "\n"));
}

std::expected<SamplerChain, GenerationError> build_tool_grammar_sampler(
    ToolFormat format, const records::ToolRequest& request, const llama_model* model,
    bool restricted) {
  const VocabLookup vocab = [model](std::string_view text) { return single_token_id(model, text); };
  auto grammar = build_tool_grammar(format, request, restricted, vocab);
  if (!grammar) return std::unexpected(grammar.error());
  return compile_tool_grammar(llama_model_get_vocab(model), *grammar);
}

std::expected<SamplerChain, GenerationError> compile_tool_grammar(const llama_vocab* vocab,
                                                                  const std::string& grammar) {
  // llama.cpp says why it refuses a grammar only in its log.
  LibraryLogCapture capture;
  // The log capture is created before this call and read while still in scope; otherwise the
  // reason for a refusal would be missing from the error.
  llama_sampler* sampler = llama_sampler_init_grammar(vocab, grammar.c_str(), "root");
  if (!sampler) {
    return std::unexpected(GenerationError::InvalidInput("Invalid tool grammar: " + capture.reason()));
  }
  return SamplerChain(sampler);
}

}  // namespace avno::llm
