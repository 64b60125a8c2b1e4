/*
 * Checks the state operations through their results and the two epoch counters: an empty state,
 * poisoned locks, exit and the texts of engine errors. The poison helper makes a store's lock
 * unusable first, so the refusal paths can be reached without an engine.
 */
#include "desktop/commands/llm/llm_state.h"

#include <gtest/gtest.h>

#include "libs/log/panic.h"

namespace avno::desktop::llm {
namespace {

// Fails while holding the store's lock, as a panicking holder would.
template <class Slot>
void poison(Slot& slot) {
  // The throw unwinds through the guard, so the lock is released by a failing holder, and
  // catch_panic keeps the exception from ending the test.
  auto failed = catch_panic([&] {
    auto guard = slot.lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("holder failed on purpose");
  });
  ASSERT_FALSE(failed);
}

TEST(LlmState, ClearingAnEmptyStateRaisesTheEpoch) {
  State state;
  ASSERT_TRUE(set_llm_model_and_context(state, nullptr, nullptr));
  // The epoch counts calls, not differences: storing null over an empty state still moves it from
  // 0 to 1.
  EXPECT_EQ(state.model_state_epoch.load(), 1u);
  auto context = loaded_model_context(state);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), (CommandError{"Model context not loaded", "llm_not_ready"}));
}

TEST(LlmState, PoisonedStoresRefuseAndChangeNothing) {
  struct Case {
    bool poison_model;
    std::string message;
  };
  for (const Case& c : {Case{true, "Failed to lock LLM model store"},
                        Case{false, "Failed to lock LLM context store"}}) {
    // Each case gets its own state with one poisoned store. With only the context poisoned, the
    // model lock succeeds and the second lock is what refuses.
    State state;
    if (c.poison_model) {
      poison(state.model);
    } else {
      poison(state.context);
    }
    auto set = set_llm_model_and_context(state, nullptr, nullptr);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), (CommandError{c.message, "lock"}));
    EXPECT_EQ(state.model_state_epoch.load(), 0u);
  }
  State state;
  poison(state.context);
  auto context = loaded_model_context(state);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), (CommandError{"Failed to lock model context", "lock"}));
}

TEST(LlmState, ExitClearsAndRaisesBothEpochs) {
  State state;
  clear_llm_state_on_exit(&state);
  // The second call finds nothing left to clear, yet both epochs go from 1 to 2.
  clear_llm_state_on_exit(&state);
  EXPECT_EQ(state.retrieval_epoch->load(), 2u);
  EXPECT_EQ(state.model_state_epoch.load(), 2u);
  clear_llm_state_on_exit(nullptr);  // only logs
}

TEST(LlmState, EngineErrorsKeepTheirTexts) {
  EXPECT_EQ(generation_command_error(engine::GenerationError::PromptTooLong(5000, 4096)),
            (CommandError{"Prompt length 5000 exceeds context size 4096", "prompt_too_long"}));
  EXPECT_EQ(
      generation_command_error(engine::GenerationError::Llm("Failed to load model", "bad magic")),
      (CommandError{"Failed to load model: bad magic", "llm"}));
}

}  // namespace
}  // namespace avno::desktop::llm
