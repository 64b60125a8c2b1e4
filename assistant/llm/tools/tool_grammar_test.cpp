/*
 * Checks the text of the tool-call grammars rule by rule, then checks that grammar and parser
 * agree. The first tests feed hand-made requests and a fake marker lookup to build_tool_grammar
 * and compare single lines, so they depend on the order in which rules are written. The later
 * tests load a tiny model: one samples random text under the compiled grammar and hands it to
 * parse_generated_tool_calls, the other compiles broken grammars and compares the reported errors.
 */
#include "assistant/llm/tools/tool_grammar.h"

#include <gtest/gtest.h>

#include <random>

#include "assistant/llm/control_text.h"
#include "assistant/llm/model.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/llm/tools/tool_parse.h"
#include "assistant/llm/tools/tool_test_fixtures.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using namespace testing;

// Every call marker is a token; ids follow the order asked for.
VocabLookup all_markers() {
  // The formats' spellings of one marker share an id, so expected grammars show <[10]> for a
  // start, <[11]> for an end and <[12]> for the quote marker, whatever the format.
  return [](std::string_view t) -> std::optional<llama_token> {
    if (t == "<|tool_call_start|>" || t == "<|tool_call>" || t == "<tool_call>") return 10;
    if (t == "<|tool_call_end|>" || t == "<tool_call|>" || t == "</tool_call>") return 11;
    if (t == "<|\"|>") return 12;
    return std::nullopt;
  };
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

TEST(ToolGrammar, WritesRulesForEachFormat) {
  ToolRequest r;
  r.tools = {{"note", "", {text_param("body"), integer_param("n", 20, false)}}};
  r.max_calls = 9;
  auto lfm = build_tool_grammar(ToolFormat::lfm, r, false, all_markers());
  ASSERT_TRUE(lfm) << lfm.error().message();
  // In t0r1 and t0f1 the digits are the tool and parameter index. The r rules follow a parameter
  // already written and begin with the separator; the f rules have none before them and leave it
  // out. The optional n can be skipped through the last alternative, the required body cannot. The
  // nine calls asked for are capped at four, one plus {0,3}.
  EXPECT_EQ(lines_of(*lfm),
            (std::vector<std::string>{
                R"~(root ::= <[10]> "[" call (", " call){0,3} "]" <[11]>)~",
                R"~(call ::= "note(" t0f0 ")")~",
                R"~(t0r2 ::= "")~",
                R"~(t0f2 ::= "")~",
                R"~(t0r1 ::= ", " "n=" ([1-9] | [1-1] [0-9] | "2" "0") t0r2 | t0r2)~",
                R"~(t0f1 ::= "n=" ([1-9] | [1-1] [0-9] | "2" "0") t0r2 | t0f2)~",
                R"~(t0r0 ::= ", " "body=" "\"" ([^"\\\x00-\x1F] | "\\" ["\\]){1,128} "\"" t0r1)~",
                R"~(t0f0 ::= "body=" "\"" ([^"\\\x00-\x1F] | "\\" ["\\]){1,128} "\"" t0r1)~",
            }));
  // Zero counts as one call, so no repeat is allowed and the bound becomes {0,0}.
  r.max_calls = 0;
  auto qwen = build_tool_grammar(ToolFormat::qwen, r, false, all_markers());
  ASSERT_TRUE(qwen);
  EXPECT_EQ(lines_of(*qwen)[0], R"~(root ::= <[10]> call <[11]> ("\n" <[10]> call <[11]>){0,0})~");
  EXPECT_EQ(lines_of(*qwen)[1], R"~(call ::= "\n<function=note>\n" t0f0 "</function>\n")~");
  EXPECT_EQ(lines_of(*qwen)[6],
            R"~(t0r0 ::= "<parameter=body>\n" [^<\n\x00-\x1F]{1,128} "\n</parameter>\n" t0r1)~");
  auto gemma = build_tool_grammar(ToolFormat::gemma, r, false, all_markers());
  ASSERT_TRUE(gemma);
  EXPECT_EQ(lines_of(*gemma)[0], R"~(root ::= <[10]> call <[11]> (<[10]> call <[11]>){0,0})~");
  EXPECT_EQ(lines_of(*gemma)[7], R"~(t0f0 ::= "body:" <[12]> [^<\x00-\x1F]{1,128} <[12]> t0r1)~");
}

TEST(ToolGrammar, IntegerExpressions) {
  // The alternatives split 1 to max by shared leading digits: for 255 they cover 1-99, 100-199,
  // 200-249, 250-254 and 255 itself. Zero and numbers with leading zeros match none of them.
  EXPECT_EQ(integer_expression(255),
            R"~(([1-9] [0-9]{0,1} | [1-1] [0-9]{2} | "2" [0-4] [0-9] | "2" "5" [0-4] | "2" "5" "5"))~");
  EXPECT_EQ(integer_expression(20), R"~(([1-9] | [1-1] [0-9] | "2" "0"))~");
  EXPECT_EQ(integer_expression(1), R"~(("1"))~");
  EXPECT_EQ(integer_expression(9), R"~(([1-8] | "9"))~");
  EXPECT_EQ(integer_expression(100), R"~(([1-9] [0-9]{0,1} | "1" "0" "0"))~");
}

TEST(ToolGrammar, QuoteWordsAndChoices) {
  ToolRequest r;
  r.tools = {{"add", "", {quote_param("title"), choice_param("level", {"say \"hi\"", "b"})}}};
  // The outer spaces do not count, which leaves three words. Each word rule but the last may stop
  // or go on to the next, so a quote is a run of neighbouring words starting at any of them.
  r.quote_source = "  Buy milk now. ";
  auto lfm = build_tool_grammar(ToolFormat::lfm, r, false, all_markers());
  ASSERT_TRUE(lfm);
  auto lines = lines_of(*lfm);
  EXPECT_EQ(lines[2], "quote ::= w0 | w1 | w2");
  EXPECT_EQ(lines[3], R"~(w0 ::= "Buy" (" " w1)?)~");
  EXPECT_EQ(lines[5], R"~(w2 ::= "now." | "now")~");
  // The parameter level is declared second yet has index 0, so indices do not follow declaration
  // order. Its inner quotes are escaped twice, once for the JSON string the model writes and once
  // for the grammar literal; gemma values are not JSON, so one escape is enough there.
  EXPECT_EQ(lines[11], R"~(t0f0 ::= "level=" "\"" ("say \\\"hi\\\"" | "b") "\"" t0r1)~");
  auto gemma = build_tool_grammar(ToolFormat::gemma, r, false, all_markers());
  EXPECT_EQ(lines_of(*gemma)[11], R"~(t0f0 ::= "level:" <[12]> ("say \"hi\"" | "b") <[12]> t0r1)~");

  // Text without spaces is split into single characters here, so w0 leads to w1 with no space
  // between them.
  r.quote_source = "买牛奶。";
  auto chinese = lines_of(*build_tool_grammar(ToolFormat::qwen, r, false, all_markers()));
  EXPECT_EQ(chinese[2], "quote ::= w0 | w1 | w2 | w3");
  EXPECT_EQ(chinese[3], R"~(w0 ::= "买" (w1)?)~");
  EXPECT_EQ(chinese[6], R"~(w3 ::= "。")~");  // nothing left once the punctuation is dropped
}

TEST(ToolGrammar, LeavesOutToolsAndReportsErrors) {
  auto r = todo_request();
  // Inserting at the front moves the existing tools up by one, so tools[1] is add_task and its
  // rules carry the prefix t1.
  r.tools.insert(r.tools.begin(), {"find", "", {quote_param("q")}});
  r.tools[1].parameters.push_back(quote_param("note", false));
  // No quote words: "find" is left out, the optional quote dropped; numbering keeps gaps.
  auto grammar = build_tool_grammar(ToolFormat::lfm, r, false, all_markers());
  ASSERT_TRUE(grammar);
  EXPECT_EQ(lines_of(*grammar)[1], R"~(call ::= "add_task(" t1f0 ")" | "clear_all(" t2f0 ")")~");
  EXPECT_EQ(grammar->find("note"), std::string::npos);

  r.allowed = std::vector<std::string>{"clear_all"};
  auto allowed = build_tool_grammar(ToolFormat::lfm, r, true, all_markers());
  ASSERT_TRUE(allowed);
  EXPECT_EQ(lines_of(*allowed)[1], R"~(call ::= "clear_all(" t2f0 ")")~");
  EXPECT_EQ(lines_of(*allowed)[2], R"~(t2r0 ::= "")~");

  // A list that is present but empty allows no tool, unlike an unset one.
  r.allowed = std::vector<std::string>{};
  EXPECT_EQ(build_tool_grammar(ToolFormat::lfm, r, true, all_markers()).error(),
            GenerationError::InvalidInput("No tool can be called with this request"));
  // Gives an id for every text but the quote marker. The gemma grammar refers to that token, so it
  // cannot be built without it.
  auto no_quote = [](std::string_view t) -> std::optional<llama_token> {
    return t == "<|\"|>" ? std::nullopt : std::optional<llama_token>(1);
  };
  EXPECT_EQ(build_tool_grammar(ToolFormat::gemma, r, false, no_quote).error(),
            GenerationError::Unsupported("This model lacks its native tool-call tokens"));
}

// Samples from the grammar with random logits until it only allows end of generation.
std::string sample_under_grammar(const llama_vocab* vocab, llama_sampler* sampler, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> logit(-5.0f, 5.0f);
  const int32_t n_vocab = llama_vocab_n_tokens(vocab);
  std::string text;
  for (int step = 0; step < 2000; ++step) {
    std::vector<llama_token_data> data;
    for (llama_token t = 0; t < n_vocab; ++t) data.push_back({t, logit(random), 0.0f});
    llama_token_data_array array{data.data(), data.size(), -1, false};
    llama_sampler_apply(sampler, &array);
    llama_token best = -1;
    float best_logit = -INFINITY;
    for (std::size_t i = 0; i < array.size; ++i) {
      // Tokens the grammar forbids have a logit of -INFINITY after the apply, so the strict
      // comparison passes them over and best stays -1 when none is allowed. Taking the highest
      // random logit among the rest amounts to an even draw.
      if (array.data[i].logit > best_logit) {
        best_logit = array.data[i].logit;
        best = array.data[i].id;
      }
    }
    if (best < 0 || llama_vocab_is_eog(vocab, best)) break;
    llama_sampler_accept(sampler, best);
    text += token_piece(vocab, best).value_or("");
  }
  return text;
}

TEST(ToolGrammar, WhatTheGrammarAllowsTheParserReads) {
  auto loaded = load_model({tiny_model_files().chat.string(), 0, {}, {}},
                           ::avno::build_paths::resource_dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  const llama_model* model = (*loaded)->get();
  const VocabLookup vocab = [model](std::string_view t) { return single_token_id(model, t); };
  auto request = todo_request();
  request.tools[0].parameters.push_back(quote_param("note", false));
  request.quote_source = "Buy milk now.";
  request.max_calls = 3;
  for (auto format : {ToolFormat::lfm, ToolFormat::gemma, ToolFormat::qwen}) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      auto sampler = build_tool_grammar_sampler(format, request, model, false);
      ASSERT_TRUE(sampler) << sampler.error().message();
      const std::string text = sample_under_grammar(llama_model_get_vocab(model), sampler->get(), seed);
      // The parser repeats the checks on its own, so a failure means that the two disagree or that
      // the step limit cut the text.
      auto parsed = parse_generated_tool_calls(format, text, request, true);
      EXPECT_TRUE(parsed.has_value()) << static_cast<int>(format) << " seed " << seed << ": " << text;
    }
  }
  // The restricted grammar of an empty allowed list has no tool to offer.
  request.allowed = std::vector<std::string>{};
  EXPECT_EQ(build_tool_grammar_sampler(ToolFormat::qwen, request, model, true).error(),
            GenerationError::InvalidInput("No tool can be called with this request"));
}

// A grammar that llama.cpp refuses is reported with the reason the library logged, not a fixed
// text.
TEST(ToolGrammar, ARefusedGrammarCarriesTheLibrarysReason) {
  auto loaded = load_model({tiny_model_files().chat.string(), 0, {}, {}}, ::avno::build_paths::resource_dir());
  ASSERT_TRUE(loaded) << loaded.error().message();
  const llama_vocab* vocab = llama_model_get_vocab((*loaded)->get());
  const std::pair<const char*, const char*> cases[] = {
      {"root ::= (\"a\"", "failed to parse grammar"},
      {"root ::= root \"a\"", "unsupported grammar, left recursion detected for nonterminal at index 0"},
      {"start ::= \"a\"", "grammar does not contain a 'root' symbol"},
  };
  for (const auto& [grammar, reason] : cases) {
    auto refused = compile_tool_grammar(vocab, grammar);
    ASSERT_FALSE(refused) << grammar;
    EXPECT_EQ(refused.error(), GenerationError::InvalidInput(std::string("Invalid tool grammar: ") + reason));
  }
  // A valid grammar still compiles after three refusals, so no earlier failure sticks.
  EXPECT_TRUE(compile_tool_grammar(vocab, "root ::= \"a\""));
}

}  // namespace
}  // namespace avno::llm
