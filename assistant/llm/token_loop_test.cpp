#include "assistant/llm/token_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace avno::llm {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ToolCallDecision, CallProbabilityIsAStableSoftmax) {
  struct Case {
    std::vector<float> logits;
    llama_token token;
    float want;
  };
  const Case cases[] = {
      {{0.0f, 0.0f}, 0, 0.5f},
      {{1000.0f, 1000.0f, 1000.0f, 1000.0f}, 3, 0.25f},  // no overflow with large logits
      {{0.0f, std::log(3.0f)}, 1, 0.75f},
      {{1.0f, 2.0f}, -1, 0.0f},  // a model without the call token
      {{1.0f, 2.0f}, 2, 0.0f},
      {{-kInf, 0.0f}, 0, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(token_probability(c.logits, c.token), c.want, 1e-6) << c.token;
  }
  const std::vector<float> poisoned = {kNaN, 1.0f};
  EXPECT_TRUE(std::isnan(token_probability(poisoned, 1)));  // NaN never reaches the threshold
}

TEST(ToolCallDecision, GreedyTokenFollowsTheTotalOrderOfFloats) {
  struct Case {
    std::vector<float> logits;
    llama_token want;
  };
  const Case cases[] = {
      {{1.0f, 3.0f, 2.0f}, 1},
      {{3.0f, 1.0f, 3.0f}, 2},  // the last among equal maxima
      {{-kInf, -5.0f}, 1},
      {{1.0f, kInf, 2.0f}, 1},
      {{1.0f, kNaN, kInf}, 1},  // a positive NaN sorts above +inf
      {{-kNaN, -kInf}, 1},      // a negative NaN sorts below -inf
      {{-0.0f, 0.0f}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(greedy_token(c.logits), c.want);
  EXPECT_EQ(greedy_token({}), -1);
}

}  // namespace
}  // namespace avno::llm
