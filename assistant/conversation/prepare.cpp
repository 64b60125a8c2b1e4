/*
 * Fits one chat turn into a token budget by rendering candidate prompts and having the services
 * count each one. The main loop renders the memory with the messages it does not cover; if that is
 * too long, a memory step folds or shortens and the loop tries again, or the step falls back to
 * trimming whole turns. PreparationState carries the progress between passes, and its covered
 * count marks where the messages sent verbatim begin. Every successful result leaves through
 * finish, which checks once more that the conversation is still current.
 */
#include "assistant/conversation/prepare.h"

#include <algorithm>

#include "assistant/conversation/lookup.h"

namespace avno::conversation {

namespace {

// Inclusive upper bound for the context size in prompt_budget; one more is refused.
constexpr std::uint64_t kLargestContext = 2147483647;

// A rendered prompt with its own token count. The two travel together so that a result never
// reports the count of another candidate.
struct Render {
  std::vector<records::ChatMessage> messages;
  std::uint64_t tokens = 0;
};

// Copies the memory text, so a rendering does not depend on state.memory staying unchanged.
// Without a memory the result is nullopt, not an empty string.
std::optional<std::string> prepare_memory_text(const PreparationState& state) {
  if (!state.memory) return std::nullopt;
  return state.memory->text;
}

// Passes on only the text of the grounded context; the anchors are needed later, in
// build_preparation_result.
std::optional<GroundedContextText> grounded_text(const PreparationState& state) {
  if (!state.grounded_context) return std::nullopt;
  return state.grounded_context->text;
}

// Renders (memory, slice, current) with the state's grounding and tool turns, and counts it.
Prepared<Render> render_counted(const PreparationState& state, PreparationServices& services,
                                const std::optional<std::string>& memory, std::span<const HistoryMessage> slice,
                                const std::string& current) {
  // The current text is a parameter rather than read from the state, because the lookup passes a
  // version with excerpts added. The tools are measured along with the messages, so they use up
  // budget too.
  Render r{render_prompt_messages(state.system_text, grounded_text(state), state.tool_turns, memory, slice, current), 0};
  auto count = services.measure(r.messages, state.tools);
  if (!count) return std::unexpected(count.error());
  r.tokens = *count;
  return r;
}

// The check comes after all rendering and counting, so a conversation that changed during those
// calls gives an error instead of an outdated prompt. The kept slice must be the one the render
// was made from, since it decides which evidence anchor is reported.
Prepared<PreparationResult> finish(const PreparationState& state, PreparationServices& services, Render render,
                                   std::span<const HistoryMessage> kept) {
  if (auto ok = services.check_current(); !ok) return std::unexpected(ok.error());
  return build_preparation_result(state, std::move(render.messages), render.tokens, kept);
}

// Step 5: the lookup over the covered messages and the excerpts that fit.
Prepared<PreparationResult> lookup_and_finish(PreparationState& state, PreparationServices& services, Render fitted) {
  const auto kept = std::span<const HistoryMessage>(state.messages).subspan(state.covered);
  // With nothing covered, every message is already in the prompt verbatim, so there is nothing to
  // look up.
  if (state.covered == 0 || !state.lookup_question) return finish(state, services, std::move(fitted), kept);
  auto found = conversation_lookup(std::span<const HistoryMessage>(state.messages).first(state.covered),
                                   *state.lookup_question, [&] { return services.still_current(); });
  if (!found) return std::unexpected(found.error());
  const std::uint64_t t = fitted.tokens;
  const std::uint64_t room = state.prompt_budget > t ? state.prompt_budget - t : 0;
  // Excerpts may add at most an eighth of the budget, the room still free, or 512 tokens,
  // whichever is least. With a budget of 5888 and 5500 tokens used, the three limits are 736, 388
  // and 512, so 388 applies.
  const std::uint64_t allowance = std::min({state.prompt_budget / 8, room, std::uint64_t{512}});
  const auto memory = prepare_memory_text(state);
  // Tries all excerpts first and drops one from the end on each pass. The loop has no condition
  // because n is unsigned; the return at n == 0 ends it before the decrement could wrap.
  for (std::size_t n = found->excerpts.size();; --n) {
    const std::string text = render_lookup_excerpts(*found, state.current_text, n);
    auto render = render_counted(state, services, memory, kept, text);
    if (!render) return std::unexpected(render.error());
    // The cost is measured as the difference between two full renderings, so any wrapping around
    // the excerpts counts as well.
    const std::uint64_t added = render->tokens > t ? render->tokens - t : 0;
    if (added <= allowance && render->tokens <= state.prompt_budget)
      return finish(state, services, std::move(*render), kept);
    // Not even the rendering with zero excerpts was within the allowance, so the prompt that
    // already fitted is sent unchanged.
    if (n == 0) return finish(state, services, std::move(fitted), kept);
  }
}

// One memory step of the loop; nullopt to go on, else the preparation's result.
std::optional<Prepared<PreparationResult>> memory_work(PreparationState& state, MemoryRun& run,
                                                       PreparationServices& services, bool shorten) {
  Prepared<MemoryStep> step = MemoryStep::progress;
  if (shorten) {
    step = shorten_memory(state, services);
  } else {
    // A fold already chosen in an earlier pass is continued; a new one is selected only when the
    // run has none. fragment_step runs only if the selection reported progress, so an error or a
    // fall-back skips it.
    if (!run.fold) step = select_fold(state, run, services);
    if (step && *step == MemoryStep::progress) step = fragment_step(state, run, services);
  }
  if (!step) return Prepared<PreparationResult>(std::unexpected(step.error()));
  // Falling back is not an error: the turn is still answered, with as many of the newest turns as
  // fit.
  if (*step == MemoryStep::fall_back) return trim_history_to_budget(state, services);
  return std::nullopt;
}

}  // namespace

Prepared<PromptBudget> prompt_budget(std::uint64_t context_size, std::optional<std::uint64_t> reply_tokens) {
  // The lower bound keeps room for a reserve of one token, the overhead of 256 and one prompt
  // token.
  if (context_size < 258 || context_size > kLargestContext) return std::unexpected(PreparationError::no_prompt_room());
  // A given reserve is used as it is, so an explicit 0 is refused below and does not mean the
  // default. For a context of 8192 the default is min(2048, 2048), which leaves 8192 - 2048 - 256
  // = 5888.
  const std::uint64_t reserve = reply_tokens ? *reply_tokens : std::min<std::uint64_t>(context_size / 4, 2048);
  // The comparison with context_size must come before the subtraction, which is unsigned and would
  // wrap to a huge number.
  if (reserve < 1 || reserve > context_size || context_size - reserve <= kPromptOverhead)
    return std::unexpected(PreparationError::no_prompt_room());
  return PromptBudget{context_size, reserve, context_size - reserve - kPromptOverhead};
}

Prepared<PreparationState> build_preparation_input(const json::Uuid& session, std::vector<HistoryMessage> history,
                                                   std::string system, std::string current,
                                                   std::uint64_t context_size, std::uint64_t reply_reserve,
                                                   std::optional<StoredMemory> memory) {
  switch (validate_history(history)) {
    case HistoryCheck::valid: break;
    case HistoryCheck::invalid: return std::unexpected(PreparationError::invalid_history());
    case HistoryCheck::too_large: return std::unexpected(PreparationError::history_too_large());
  }
  // One message of another session makes the whole history invalid; nothing is filtered out.
  for (const auto& m : history)
    if (m.session_id != session) return std::unexpected(PreparationError::invalid_history());
  PreparationState state;
  if (memory) {
    // A stored memory is taken over only if it is found to cover a prefix of this history.
    // Otherwise it is dropped without an error and preparation starts with covered at 0.
    if (auto covered = trusted_memory_coverage(*memory, session, history)) {
      state.covered = *covered;
      state.memory = std::move(memory);
    }
  }
  if (reply_reserve < 1 || reply_reserve > context_size || context_size - reply_reserve <= kPromptOverhead)
    return std::unexpected(PreparationError::no_prompt_room());
  state.messages = std::move(history);
  state.system_text = std::move(system);
  // The question is copied before current is moved from in the next line; the order matters. It
  // stays the lookup question unless set_lookup_question replaces it.
  state.lookup_question = current;
  state.current_text = std::move(current);
  state.session_id = session;
  state.prompt_budget = context_size - reply_reserve - kPromptOverhead;
  // The check above guarantees a context of at least 258, so context_size - 257 cannot wrap and is
  // at least 1. For 258 the allowance is min(64, 1, 512) = 1, and the memory prompt budget below
  // is also 1.
  state.memory_allowance = std::min({context_size / 4, context_size - 257, std::uint64_t{512}});
  state.memory_prompt_budget = context_size - state.memory_allowance - kPromptOverhead;
  return state;
}

// Passing nullopt turns the excerpt lookup off.
void set_lookup_question(PreparationState& state, std::optional<std::string> question) {
  state.lookup_question = std::move(question);
}

void set_tools_and_tool_turns(PreparationState& state, std::optional<records::ToolRequest> tools, ToolTurns turns) {
  state.tools = std::move(tools);
  state.tool_turns = std::move(turns);
}

void set_grounded_context(PreparationState& state, std::optional<GroundedContext> context) {
  state.grounded_context = std::move(context);
}

Prepared<PreparationResult> prepare_conversation_history(PreparationState& state, PreparationServices& services) {
  if (auto ok = services.check_current(); !ok) return std::unexpected(ok.error());
  // The prompt without history or memory is the smallest one possible here. If it is too long, no
  // memory work can help, so this is settled before any summary is generated.
  auto bare = render_counted(state, services, std::nullopt, {}, state.current_text);
  if (!bare) return std::unexpected(bare.error());
  if (bare->tokens > state.prompt_budget) return std::unexpected(PreparationError::current_too_long());
  // When the whole history fits, the original messages are preferred to the memory. With covered
  // at 0 the first pass of the loop makes the same attempt, so it is skipped here.
  if (state.covered > 0) {
    auto whole = render_counted(state, services, std::nullopt, state.messages, state.current_text);
    if (!whole) return std::unexpected(whole.error());
    if (whole->tokens <= state.prompt_budget) return finish(state, services, std::move(*whole), state.messages);
  }
  // Lives outside the loop because a fold can take several passes.
  MemoryRun run;
  for (;;) {
    if (auto ok = services.check_current(); !ok) return std::unexpected(ok.error());
    const auto memory = prepare_memory_text(state);
    const auto rest = std::span<const HistoryMessage>(state.messages).subspan(state.covered);
    auto fitted = render_counted(state, services, memory, rest, state.current_text);
    if (!fitted) return std::unexpected(fitted.error());
    if (fitted->tokens <= state.prompt_budget) return lookup_and_finish(state, services, std::move(*fitted));
    bool shorten = false;
    if (state.memory) {
      auto alone = render_counted(state, services, memory, {}, state.current_text);
      if (!alone) return std::unexpected(alone.error());
      // Shortening is chosen when the memory alone is over the budget or no uncovered message is
      // left to fold. Otherwise there are still messages the memory can take in.
      shorten = alone->tokens > state.prompt_budget || state.covered == state.messages.size();
    }
    if (auto done = memory_work(state, run, services, shorten)) return std::move(*done);
  }
}

Prepared<PreparationResult> trim_history_to_budget(PreparationState& state, PreparationServices& services) {
  if (auto ok = services.check_current(); !ok) return std::unexpected(ok.error());
  std::optional<std::string> memory = prepare_memory_text(state);
  // The starting candidate has no history at all, so there is a valid result even if no turn fits.
  auto best = render_counted(state, services, memory, {}, state.current_text);
  if (!best) return std::unexpected(best.error());
  std::size_t start = state.memory ? state.covered : 0;
  if (best->tokens > state.prompt_budget) {
    // The memory itself does not fit, so it is given up. The messages it covered are then no
    // longer represented, and start goes back to 0 to let them compete for the room.
    memory.reset();
    best = render_counted(state, services, std::nullopt, {}, state.current_text);
    if (!best) return std::unexpected(best.error());
    if (best->tokens > state.prompt_budget) return std::unexpected(PreparationError::current_too_long());
    start = 0;
  }
  const auto from_start = std::span<const HistoryMessage>(state.messages).subspan(start);
  const auto turns = turn_ranges(from_start);
  std::span<const HistoryMessage> kept;
  std::size_t lo = 0, hi = turns.size();
  // Binary search for the earliest turn from which everything to the end fits, relying on a longer
  // history never counting fewer tokens. With four turns of which the newest two fit, mid 2 fits,
  // mid 1 does not, and lo meets hi at 2.
  while (lo < hi) {
    if (auto ok = services.check_current(); !ok) return std::unexpected(ok.error());
    const std::size_t mid = lo + (hi - lo) / 2;
    // Cutting only at the start of a turn keeps each turn whole.
    const auto slice = from_start.subspan(turns[mid].first);
    auto render = render_counted(state, services, memory, slice, state.current_text);
    if (!render) return std::unexpected(render.error());
    if (render->tokens > state.prompt_budget) {
      lo = mid + 1;
    } else {
      // Candidate and slice are replaced together, so finish gets the pair that was measured. A
      // later fit always starts earlier and so keeps more.
      best = std::move(render);
      kept = slice;
      hi = mid;
    }
  }
  return finish(state, services, std::move(*best), kept);
}

PreparationResult build_preparation_result(const PreparationState& state, std::vector<records::ChatMessage> messages,
                                           std::uint64_t tokens, std::span<const HistoryMessage> kept) {
  PreparationResult result;
  result.messages = std::move(messages);
  result.prompt_tokens = tokens;
  if (const auto& g = state.grounded_context) {
    const bool earlier_kept =
        g->text.earlier_question && std::any_of(kept.begin(), kept.end(), [&](const HistoryMessage& m) {
          return m.id == *g->text.earlier_question;
        });
    // The earlier anchor counts only if the earlier question itself was kept; after trimming or
    // folding it away, the block belongs to the current question.
    result.evidence = earlier_kept && g->earlier_evidence ? g->earlier_evidence : g->current_evidence;
  }
  return result;
}

}  // namespace avno::conversation
