/*
 * Generates one streamed chat reply while holding the state's permit. The coroutine has a
 * preparation token checked, takes the worker handle out under the context lock, and hands the
 * work to a blocking task that turns panics and engine errors into command errors. For a prepared
 * turn, a first pass that listed to-dos may be followed by a second; both share one job and one
 * collector, and their summaries are merged. The turn's stored reply is emptied before the first
 * pass and filled after the last, so a failed pass leaves nothing in it.
 */
#include "desktop/commands/llm/generate_chat_stream.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "assistant/todo/local_zone.h"
#include "assistant/todo/todo_followup.h"
#include "libs/log/panic.h"
#include "shell/runtime.h"

namespace avno::desktop::llm {

namespace {

// Adds as unsigned because signed overflow is undefined in C++. For example, 2147483647 + 120
// gives -2147483529. One absent count makes the sum absent, as a partial total would mislead.
std::optional<int32_t> wrapping_sum(std::optional<int32_t> a, std::optional<int32_t> b) {
  if (!a || !b) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(*a) + static_cast<uint32_t>(*b));
}

// NaN is handled before std::min, whose answer would otherwise depend on the argument order:
// min(NaN, 0.9) is NaN but min(0.9, NaN) is 0.9. Here both orders give 0.9.
std::optional<float> smaller_known(std::optional<float> a, std::optional<float> b) {
  if (!a || !b) return std::nullopt;
  if (std::isnan(*a)) return b;
  if (std::isnan(*b)) return a;
  return std::min(*a, *b);
}

}  // namespace

std::optional<int32_t> second_pass_allowance(std::optional<int32_t> max_tokens, std::optional<int32_t> generated) {
  const int32_t allowance = max_tokens.value_or(kDefaultOutputAllowance);
  // Equality counts as used up, so a returned allowance is at least 1: 8192 with 8191 generated
  // leaves 1, with 8192 none.
  if (!generated || allowance <= *generated) return std::nullopt;
  int32_t rest = 0;
  // As the allowance is larger than the count here, the subtraction can overflow only upwards,
  // with a negative count: 2147483647 minus -5 becomes 2147483647.
  if (__builtin_sub_overflow(allowance, *generated, &rest)) rest = std::numeric_limits<int32_t>::max();
  return rest;
}

// Expects a non-negative allowance, since a negative one would become a huge number in the cast;
// second_pass_allowance gives only positive ones. The limit is inclusive: 100 + 412 fits a context
// of 512, 101 + 412 does not.
bool second_pass_fits(uint64_t prompt_tokens, int32_t allowance, uint32_t context_size) {
  uint64_t needed = 0;
  if (__builtin_add_overflow(prompt_tokens, static_cast<uint64_t>(allowance), &needed)) return false;
  return needed <= context_size;
}

records::GenerationSummary merge_partial_results(records::GenerationSummary first,
                                                 records::GenerationSummary second) {
  // Starting from the second summary means that fields not joined below, such as the finish reason
  // and total time, are the second pass's.
  records::GenerationSummary merged = std::move(second);
  if (first.tools && !merged.tools) {
    merged.tools = std::move(first.tools);
  } else if (first.tools && merged.tools) {
    records::ToolOutcome& b = *merged.tools;
    records::ToolOutcome a = std::move(*first.tools);
    // Must be read before b.calls is replaced by the joined list, which would hold the first
    // pass's calls too.
    const bool second_called = !b.calls.empty();
    a.calls.insert(a.calls.end(), std::make_move_iterator(b.calls.begin()),
                   std::make_move_iterator(b.calls.end()));
    b.calls = std::move(a.calls);
    b.abstained = a.abstained || b.abstained;
    b.rejected_steps += a.rejected_steps;  // unsigned: wraps
    // A second pass without calls has no say in the probability: 0.9 then 0.1 without a call stays
    // 0.9, while 0.9 then 0.6 with a call gives 0.6.
    b.call_probability =
        second_called ? smaller_known(a.call_probability, b.call_probability) : a.call_probability;
  }
  merged.prompt_tokens = wrapping_sum(first.prompt_tokens, merged.prompt_tokens);
  merged.generated_tokens = wrapping_sum(first.generated_tokens, merged.generated_tokens);
  return merged;
}

namespace {

using PassResult = std::expected<records::GenerationSummary, engine::GenerationError>;

// The second pass after a first pass that listed the to-dos: with what is left of the output
// allowance, only when its prompt and that allowance fit the context, and through the same job
// and collector, so that the reply keeps every streamed piece. Answers the first outcome when no
// second pass runs; any failure ends the reply.
PassResult run_second_pass(engine::GenerationJob& job, const avno::conversation::PreparedTurn& turn,
                           records::ChatRequest base, std::optional<int32_t> max_tokens,
                           records::GenerationSummary first, const engine::StreamSink& collector) {
  if (!first.tools) return first;
  const auto rest = second_pass_allowance(max_tokens, first.generated_tokens);
  if (!rest) return first;
  auto next = todo::continue_after_todo_tools(*turn.todo_context, std::move(base), *first.tools,
                                              todo::local_time_zone());
  if (!next) return first;
  // The follow-up prompt differs from the first one, so its tokens are counted anew before the fit
  // is decided.
  auto measured = engine::measure_prompt(job.worker(), *next);
  if (!measured) return std::unexpected(std::move(measured.error()));
  if (!second_pass_fits(*measured, *rest, job.worker().facts().context_size)) return first;
  // Catches a cancel that arrived between the passes, before anything of the second one is
  // streamed.
  if (job.cancelled()) return std::unexpected(engine::GenerationError::Cancelled());
  // Keeps both passes together within the original limit: with 400 allowed and 150 generated, the
  // second may use 250.
  next->max_tokens = *rest;
  auto second = engine::dispatch_generation(job, std::move(*next), collector);
  if (!second) return std::unexpected(std::move(second.error()));
  return merge_partial_results(std::move(first), std::move(*second));
}

// One reply of a prepared turn: the turn's tools, its reply text collected while it streams.
PassResult generate_prepared(engine::SharedWorker worker, records::ChatRequest request,
                             avno::conversation::PreparedTurn& turn, const engine::StreamSink& sink) {
  // One job spans both passes, so the cancelled() checks below see a cancel whichever pass it
  // arrives in.
  auto job = engine::begin_generation_job(std::move(worker), sink);
  {
    auto reply = turn.reply.lock_ignoring_poison();
    reply->reply_text.clear();
    reply->reply_tools.reset();
  }
  // Assigned even when the turn has no tools, which drops those the request came with.
  request.tools = turn.tools;
  // Read now because the request is moved into the first dispatch.
  const std::optional<int32_t> max_tokens = request.max_tokens;
  std::optional<records::ChatRequest> followup_base;
  if (turn.tools && turn.todo_context) followup_base = request;
  std::string collected;
  const engine::StreamSink collector = engine::reply_collecting_sink(collected, sink);
  auto outcome = engine::dispatch_generation(*job, std::move(request), collector);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // A pass can return a summary although its job was cancelled, so success alone does not let the
  // reply go on.
  if (job->cancelled()) return std::unexpected(engine::GenerationError::Cancelled());
  // A reply that only listed the tasks while the user asked to add or complete some gets one
  // more pass with the listing as tool results.
  if (followup_base) {
    outcome = run_second_pass(*job, turn, std::move(*followup_base), max_tokens, std::move(*outcome), collector);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
  }
  if (job->cancelled()) return std::unexpected(engine::GenerationError::Cancelled());
  {
    auto reply = turn.reply.lock_ignoring_poison();
    // The tools are copied, not moved, because the same summary is still sent to the sink and
    // returned.
    reply->reply_tools = outcome->tools;
    reply->reply_text = std::move(collected);
  }
  // Sent after the turn is filled and its lock released, so a receiver reacting to the closing
  // item finds the reply stored and can lock it.
  sink(records::GenerationStreamItem(*outcome));
  return std::move(*outcome);
}

// The generation on its blocking-pool thread; a panic inside is answered as the command's own.
std::expected<records::GenerationSummary, CommandError> generate_chat_stream_task(
    engine::SharedWorker worker, records::ChatRequest request, std::shared_ptr<avno::conversation::PreparedTurn> turn,
    const engine::StreamSink& sink) {
  // The result is nested: the outer level fails on a panic, the inner one on an engine error,
  // hence the two checks and the double dereference below.
  auto outcome = catch_panic([&] {
    if (turn) return generate_prepared(std::move(worker), std::move(request), *turn, sink);
    return engine::run_generation_job(std::move(worker), std::move(request), sink);
  });
  if (!outcome) {
    log_command_panic("llm_generate_chat_stream", outcome.error());
    return std::unexpected(CommandError{"Generation panicked: " + outcome.error(), "llm"});
  }
  if (!*outcome) return std::unexpected(generation_command_error(outcome->error()));
  return std::move(**outcome);
}

}  // namespace

shell::Task<std::expected<records::GenerationSummary, CommandError>> llm_generate_chat_stream(
    State& state, PreparationCheck check, records::ChatRequest request, std::optional<std::string> preparation_token,
    engine::StreamSink sink) {
  // Lives in the coroutine frame until the command returns, so early error returns release it too.
  const auto permit = co_await state.permit.acquire_async();
  std::shared_ptr<avno::conversation::PreparedTurn> turn;
  if (preparation_token) {
    // The epochs are read once the permit is held, so the check sees their values after the wait,
    // not those from when the command was queued.
    auto checked = check(state.model_state_epoch.load(), state.retrieval_epoch->load());
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    turn = std::move(*checked);
  }
  // Declared outside the block so that the context lock is released before the long generation
  // starts.
  engine::SharedWorker worker;
  {
    auto store = state.context.lock();
    if (!store) co_return std::unexpected(CommandError{"Failed to lock LLM context store", "lock"});
    if (!**store) co_return std::unexpected(CommandError{"Model context not loaded", "llm_not_ready"});
    worker = (**store)->worker;
  }
  auto done = shell::Runtime::global().run_blocking(
      [worker = std::move(worker), request = std::move(request), turn, &sink]() mutable {
        return generate_chat_stream_task(std::move(worker), std::move(request), std::move(turn), sink);
      });
  if (!done) co_return std::unexpected(CommandError{"LLM task failed", "llm"});
  co_return std::move(*done);
}

}  // namespace avno::desktop::llm
