/*
 * Checks which samplers end up in a chain, which grammars are refused and how a grammar judges a
 * single token. Chains are built against a tiny model loaded by the fixture, and their makeup is
 * compared through the names the library reports, in chain order.
 */
#include "assistant/llm/sampler_chain.h"

#include <gtest/gtest.h>

#include "assistant/llm/model.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

class SamplerChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded =
        load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
    ASSERT_TRUE(loaded) << loaded.error().message();
    model_ = *loaded;
  }
  // A build error comes back as a one-element list, so a comparison with the expected names fails
  // and prints the message.
  std::vector<std::string> names(const SamplingSettings& s, std::vector<llama_token> banned = {}) {
    auto chain = build_sampler_chain(model_->get(), s, 128, banned);
    if (!chain) return {"error: " + chain.error().message()};
    std::vector<std::string> out;
    for (int i = 0; i < llama_sampler_chain_n(chain->get()); ++i) {
      out.emplace_back(llama_sampler_name(llama_sampler_chain_get(chain->get(), i)));
    }
    return out;
  }
  SharedModel model_;
};

TEST_F(SamplerChainTest, AssemblesOnlyTheSamplersThatChangeSomething) {
  using Names = std::vector<std::string>;
  // Starts from empty settings and lets the passed lambda fill in some of them, so each table row
  // shows just what differs from the defaults.
  auto with = [](auto set) {
    SamplingSettings s;
    set(s);
    return s;
  };
  struct Case {
    const char* name;
    SamplingSettings settings;
    Names want;
  };
  // Where "?temp" is expected, the temperature is absent and therefore 1.0, and the library
  // reports that sampler under this name. In the neutral penalty row, -2 turns into 1.0 and -0.5
  // into 0, so no penalty sampler is added.
  const std::vector<Case> cases = {
      {"defaults", {}, {"?temp", "dist"}},
      {"greedy keeps top-k and top-p in front",
       with([](auto& s) { s.temperature = 0.0f; s.top_k = 5; s.top_p = 0.5f; }),
       {"top-k", "top-p", "greedy"}},
      {"NaN temperature is greedy", with([](auto& s) { s.temperature = NAN; }), {"greedy"}},
      {"top_p 1 and top_k 0 add nothing", with([](auto& s) { s.top_p = 1.0f; s.top_k = 0; }),
       {"?temp", "dist"}},
      {"neutral penalties add nothing",
       with([](auto& s) { s.repeat_penalty = -2.0f; s.frequency_penalty = -0.5f; }),
       {"?temp", "dist"}},
      {"a real penalty adds the sampler", with([](auto& s) { s.presence_penalty = 0.3f; }),
       {"penalties", "?temp", "dist"}},
      {"grammar", with([](auto& s) { s.grammar = "root ::= \"a\""; }), {"grammar", "?temp", "dist"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.settings), c.want) << c.name;
  // Kept out of the table because banned tokens are a separate argument, not part of the settings.
  EXPECT_EQ(names({}, {5}), (Names{"logit-bias", "?temp", "dist"}));
}

TEST_F(SamplerChainTest, RefusesBadGrammars) {
  struct Case {
    // A std::string, since a C string could not carry the embedded nul of the second case.
    std::string grammar;
    const char* text;
  };
  // One row for each refusal. The length 13 in the second row counts 12 visible characters and the
  // nul, and its text contains "root", so it gets past the first check.
  const std::vector<Case> cases = {
      {"start ::= \"a\"", "Invalid grammar: Grammar root not found in grammar string"},
      {std::string("root ::= \"a\"\0", 13), "Invalid grammar: Grammar string or root contains null bytes"},
      {"root ::= (", "Invalid grammar: Grammar call returned null"},
  };
  for (const auto& c : cases) {
    SamplingSettings s;
    s.grammar = c.grammar;
    auto chain = build_sampler_chain(model_->get(), s, 128, {});
    ASSERT_FALSE(chain) << c.text;
    EXPECT_EQ(chain.error().kind(), GenerationError::Kind::invalid_input);
    EXPECT_EQ(chain.error().message(), c.text);
  }
}

TEST_F(SamplerChainTest, AllowsTokenReflectsTheGrammar) {
  SamplingSettings s;
  s.grammar = "root ::= \"<|im_start|>\"";
  auto chain = build_sampler_chain(model_->get(), s, 128, {});
  ASSERT_TRUE(chain);
  // The grammar is at index 0 because nothing is banned and the penalties are neutral; either
  // would come before it.
  llama_sampler* grammar = llama_sampler_chain_get(chain->get(), 0);
  const llama_vocab* vocab = llama_model_get_vocab(model_->get());
  // The grammar still needs its literal text, so the end token cannot come yet. The logit given is
  // finite, so a false answer comes from the grammar.
  EXPECT_FALSE(sampler_allows_token(grammar, llama_vocab_eos(vocab), 1.0f));
}

}  // namespace
}  // namespace avno::llm
