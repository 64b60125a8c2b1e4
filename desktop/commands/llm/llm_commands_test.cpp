/*
 * Drives the commands against a tiny fixture model and checks their answers, the stores, the epoch
 * counters and the log text. Most tests run one task at a time to its end with `block_on`, so the
 * state can be inspected between commands. Two tests hold the permit themselves, to see what a
 * command does before its turn and in which order the waiting ones are served. The last ones check
 * the panic path and the thread-count arithmetic without a model.
 */
#include "desktop/commands/llm/llm_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "assistant/llm/generation_jobs.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "desktop/commands/llm/engine_step.h"
#include "libs/build_paths/build_paths.h"
#include "libs/log/backend_log.h"

namespace avno::desktop::llm {
namespace {

using ::avno::build_paths::resource_dir;

// GoogleTest builds a new fixture object for each test, so `state_` starts with empty stores and
// epochs at 0. The log file is shared by the whole suite, so text written by an earlier test is
// still there when a later one searches it.
class LlmCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's log
    // folder.
    log_dir_ = std::filesystem::temp_directory_path() /
               ("avno-llm-commands-" + std::to_string(::getpid()));
    std::filesystem::create_directories(log_dir_);
    log::set_log_path(log_dir_ / "backend.log");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(log_dir_); }

  // Rereads the whole file on each call, so lines written since the last call are included; a file
  // that cannot be opened gives an empty string.
  static std::string log_text() {
    std::ifstream in(log::log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The explicit 0 for GPU layers counts as present, so `llm_load_model` does not replace it with
  // its default; the two memory options stay absent.
  engine::ModelLoadParams chat_model() const {
    return {engine::testing::tiny_model_files().chat.string(), 0, {}, {}};
  }

  State state_;
  static inline std::filesystem::path log_dir_;
};

TEST_F(LlmCommands, InitBackendAnswersNull) {
  EXPECT_TRUE(llm_init_backend(resource_dir()));
  // The second call meets a back end that is already initialised and must still succeed.
  EXPECT_TRUE(llm_init_backend(resource_dir()));
}

TEST_F(LlmCommands, LoadRefusalsKeepThePreviousModel) {
  ASSERT_TRUE(shell::block_on(llm_load_model(state_, resource_dir(), chat_model())));
  ASSERT_TRUE(shell::block_on(llm_create_context(state_, resource_dir(), {})));
  // Taken after both successful commands, so an equal value at the end shows that neither refused
  // load changed the stores.
  const uint64_t epoch = state_.model_state_epoch.load();

  // -1 is a present value, so the default is not filled in and the engine gets to refuse it.
  auto negative = shell::block_on(llm_load_model(state_, resource_dir(), {chat_model().model_path, -1, {}, {}}));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), (CommandError{"n_gpu_layers must be >= 0", "invalid_input"}));

  auto missing = shell::block_on(llm_load_model(state_, resource_dir(), {"/nonexistent/chat.gguf", 0, {}, {}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().name, "llm");
  // Only the prefix is compared, since the rest of the message is the loader's own text.
  EXPECT_TRUE(missing.error().message.starts_with("Failed to load model: "))
      << missing.error().message;

  EXPECT_EQ(state_.model_state_epoch.load(), epoch);
  EXPECT_TRUE(loaded_model_context(state_)) << "the context stays after a failed load";
}

TEST_F(LlmCommands, AbsentGpuLayersRequestAll) {
  // Same file as `chat_model()`, but with the layer count absent, so the command fills in its
  // default.
  ASSERT_TRUE(shell::block_on(llm_load_model(state_, resource_dir(), {chat_model().model_path, {}, {}, {}})));
  auto store = state_.model.lock();
  // Two checks in one: the slot was not poisoned, and the pointer inside it is not null.
  ASSERT_TRUE(store && **store);
  EXPECT_FALSE((**store)->cpu_only());
}

TEST_F(LlmCommands, LoadThenCreateContext) {
  const uint64_t before = state_.model_state_epoch.load();
  ASSERT_TRUE(shell::block_on(llm_load_model(state_, resource_dir(), chat_model())));
  // One load replaces the model and empties the context, yet counts as a single change.
  EXPECT_EQ(state_.model_state_epoch.load(), before + 1);
  auto size = shell::block_on(llm_create_context(state_, resource_dir(), {}));
  ASSERT_TRUE(size) << size.error().message;
  // No size was asked for, so this is the size the engine picks for the fixture model.
  EXPECT_EQ(*size, 512u);
  EXPECT_EQ(state_.model_state_epoch.load(), before + 2);
  auto loaded = loaded_model_context(state_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->worker->facts().context_size, 512u);

  // The fields are context size 1024, 2 threads, generation threads absent and batch 64. The
  // context is replaced without loading the model again. An error answer would also fail this
  // comparison, as it never equals a value.
  EXPECT_EQ(shell::block_on(llm_create_context(state_, resource_dir(), {1024, 2, {}, 64})), 1024u);
  EXPECT_NE(log_text().find("create context requested context_size=Some(1024) n_threads=Some(2) "
                            "n_batch=Some(64)"),
            std::string::npos);

  // Loading a model empties the context store.
  ASSERT_TRUE(shell::block_on(llm_load_model(state_, resource_dir(), chat_model())));
  EXPECT_FALSE(loaded_model_context(state_));
}

TEST_F(LlmCommands, CreateContextRefusals) {
  auto without_model = shell::block_on(llm_create_context(state_, resource_dir(), {}));
  ASSERT_FALSE(without_model);
  EXPECT_EQ(without_model.error(), (CommandError{"Model not loaded", "llm_not_loaded"}));

  ASSERT_TRUE(shell::block_on(llm_load_model(state_, resource_dir(), chat_model())));
  const uint64_t epoch = state_.model_state_epoch.load();
  // 0 is present and therefore passed on; the engine refuses it after the request has been logged,
  // which is why the log search below can find it.
  auto zero = shell::block_on(llm_create_context(state_, resource_dir(), {0, {}, {}, {}}));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), (CommandError{"context_size must be > 0", "invalid_input"}));
  EXPECT_EQ(state_.model_state_epoch.load(), epoch);
  // The pattern stops at "Some(" because the number after it depends on the machine's processors.
  EXPECT_NE(log_text().find("create context requested context_size=Some(0) n_threads=Some("),
            std::string::npos)
      << "an absent thread count is filled in before logging";
}

TEST_F(LlmCommands, FreeingRaisesTheEpochEvenWhenEmpty) {
  ASSERT_TRUE(shell::block_on(llm_free_context(state_)));
  ASSERT_TRUE(shell::block_on(llm_free_model(state_)));
  // From 0, one for each of the two frees, though both stores were empty.
  EXPECT_EQ(state_.model_state_epoch.load(), 2u);

  ASSERT_TRUE(shell::block_on(llm_load_model(state_, resource_dir(), chat_model())));
  ASSERT_TRUE(shell::block_on(llm_create_context(state_, resource_dir(), {})));
  ASSERT_TRUE(shell::block_on(llm_free_context(state_)));
  EXPECT_FALSE(loaded_model_context(state_));
  auto store = state_.model.lock();
  EXPECT_TRUE(store && **store) << "freeing the context keeps the model";
}

TEST_F(LlmCommands, Prewarm) {
  // The path need not exist here: the empty context store is answered before the engine is called.
  auto without_context = shell::block_on(llm_prewarm_multimodal_context(state_, "/x/mmproj.gguf", std::nullopt));
  ASSERT_FALSE(without_context);
  EXPECT_EQ(without_context.error(), (CommandError{"Model context not loaded", "llm_not_ready"}));

  ASSERT_TRUE(shell::block_on(llm_load_model(state_, resource_dir(), chat_model())));
  ASSERT_TRUE(shell::block_on(llm_create_context(state_, resource_dir(), {})));
  const uint64_t epoch = state_.model_state_epoch.load();
  // With a context stored, the call now reaches the engine, which reports the missing file.
  auto missing = shell::block_on(llm_prewarm_multimodal_context(state_, "/x/mmproj.gguf", "<__media__>"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            (CommandError{"mmproj file not found at /x/mmproj.gguf", "not_found"}));
  // The same worker then loads a real projector, so the failed attempt has left it usable.
  EXPECT_TRUE(shell::block_on(llm_prewarm_multimodal_context(
      state_, engine::testing::tiny_model_files().projector.string(), std::nullopt)));
  // Neither the failed nor the successful prewarm counts as a change of model state.
  EXPECT_EQ(state_.model_state_epoch.load(), epoch);
}

TEST_F(LlmCommands, CancelAllRaisesTheRetrievalEpoch) {
  auto job = engine::register_generation_job();
  // An id other than the job's own: its flag stays clear, and as the id is above 0 the retrieval
  // epoch stays too.
  ASSERT_TRUE(shell::block_on(llm_cancel(state_, job.id + 1000)));
  EXPECT_FALSE(job.cancel->load());
  EXPECT_EQ(state_.retrieval_epoch->load(), 0u);

  // Any id below 1 addresses all jobs, so 0 sets this job's flag and raises the epoch to 1, and -4
  // raises it again to 2.
  ASSERT_TRUE(shell::block_on(llm_cancel(state_, 0)));
  EXPECT_TRUE(job.cancel->load());
  EXPECT_EQ(state_.retrieval_epoch->load(), 1u);
  ASSERT_TRUE(shell::block_on(llm_cancel(state_, -4)));
  EXPECT_EQ(state_.retrieval_epoch->load(), 2u);
  // Jobs are registered without reference to `state_`, so this one would outlive the fixture if it
  // were not removed.
  engine::unregister_generation_job(job.id);
}

TEST_F(LlmCommands, CancelAnswersAfterThePermitIsFree) {
  std::promise<void> release;
  std::promise<void> holding;
  // Keeps the permit on another thread until `release` is set; `holding` tells the test that the
  // permit is taken, so the cancel below is certain to find it busy.
  std::thread holder([&] {
    auto permit = state_.permit.acquire();
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  auto job = engine::register_generation_job();
  // Runs on its own thread because the command blocks until the holder lets go.
  auto cancelled = std::async(std::launch::async, [&] { return shell::block_on(llm_cancel(state_, 0)); });
  for (int i = 0; i < 1'000'000 && !job.cancel->load(); ++i) std::this_thread::yield();
  ASSERT_TRUE(job.cancel->load()) << "the flags are set before the permit is awaited";
  // A zero wait only polls: the flag is already set, but the answer must still be outstanding
  // while the holder keeps the permit.
  EXPECT_EQ(cancelled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(cancelled.get());
  holder.join();
  // The holder has ended and the cancel has returned, so both have given the permit back.
  EXPECT_TRUE(state_.permit.try_acquire().has_value());
  engine::unregister_generation_job(job.id);
}

// What a probe queued between the commands saw when its turn came.
struct ProbeView {
  int probe;
  uint64_t model_state_epoch;
  bool cancel_answered;
};

// The coroutine may stay suspended after its starter has returned, so it owns its shared objects
// through pointers taken by value; `state` is a reference and must outlive it. The view is
// recorded while the permit is still held, so no later command can change the epoch first.
shell::Task<void> probe_turn(State& state, int probe, std::shared_ptr<std::mutex> lock,
                             std::shared_ptr<std::vector<ProbeView>> views, std::shared_ptr<std::atomic<bool>> cancel_answered) {
  auto permit = co_await state.permit.acquire_async();
  std::lock_guard guard(*lock);
  views->push_back({probe, state.model_state_epoch.load(), cancel_answered->load()});
}

// Commands queued behind a long holder are served in the order they came, probes between them
// included: each probe sees exactly the changes of the commands queued before it, and a cancel
// queued after the first probe has not answered when that probe's turn comes. While they wait
// they hold no thread of the pool that started them.
TEST_F(LlmCommands, CommandsQueuedBehindAHolderAreServedInArrivalOrder) {
  // Held in an optional so that the test can release the permit at a chosen point with `reset()`.
  auto holder = std::make_optional(state_.permit.acquire());
  const uint64_t epoch = state_.model_state_epoch.load();
  auto lock = std::make_shared<std::mutex>();
  auto views = std::make_shared<std::vector<ProbeView>>();
  auto cancel_answered = std::make_shared<std::atomic<bool>>(false);
  // Eight completions are expected: four commands and four probes.
  auto answered = std::make_shared<std::latch>(8);
  auto failures = std::make_shared<std::atomic<int>>(0);
  // The outcome has two layers, the task's own and the command's result inside it; a failure in
  // either is counted. The count is raised before the latch, so it is complete once `wait()`
  // returns.
  auto command_done = [answered, failures](shell::TaskOutcome<CommandResult<NullAnswer>> outcome) {
    if (!outcome || !*outcome) ++*failures;
    answered->count_down();
  };
  auto probe_done = [answered](shell::TaskOutcome<void>) { answered->count_down(); };
  std::vector<std::function<void()>> queue = {
      [&] { shell::start<CommandResult<NullAnswer>>(llm_free_context(state_), command_done); },
      [&] { shell::start<void>(probe_turn(state_, 0, lock, views, cancel_answered), probe_done); },
      [&] {
        shell::start<CommandResult<NullAnswer>>(llm_cancel(state_, 0), [=](auto outcome) {
          cancel_answered->store(true);
          command_done(std::move(outcome));
        });
      },
      [&] { shell::start<void>(probe_turn(state_, 1, lock, views, cancel_answered), probe_done); },
      [&] { shell::start<CommandResult<NullAnswer>>(llm_free_model(state_), command_done); },
      [&] { shell::start<void>(probe_turn(state_, 2, lock, views, cancel_answered), probe_done); },
      [&] { shell::start<CommandResult<NullAnswer>>(llm_free_context(state_), command_done); },
      [&] { shell::start<void>(probe_turn(state_, 3, lock, views, cancel_answered), probe_done); },
  };
  // Started from a pool of two threads: the eight waiters must leave its threads free.
  shell::ElasticPool pool("two-threads", 2);
  // Each entry is submitted only after the previous one is seen waiting. Without this the pool's
  // two threads could queue them in either order. After the third submission, for example, three
  // waiters must show.
  for (size_t i = 0; i < queue.size(); ++i) {
    pool.submit(queue[i]);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang, not a speed
    while (state_.permit.waiting() < i + 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_EQ(state_.permit.waiting(), i + 1) << "waiter " << i << " never queued: the waiting ones hold the pool";
  }
  std::promise<void> other_work;
  // Runs while all eight are still waiting; if waiters held the pool's threads, this job would not
  // get one.
  pool.submit([&] { other_work.set_value(); });
  EXPECT_EQ(other_work.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(state_.permit.try_acquire().has_value()) << "a later caller overtook the queue";
  // Gives the permit to the first waiter; each one then passes it on as it ends.
  holder.reset();
  // Each probe records its view before its callback counts down, so after this `views` can be read
  // without the mutex.
  answered->wait();
  EXPECT_EQ(failures->load(), 0);
  ASSERT_EQ(views->size(), 4u);
  // The first context free gives +1, seen by probe 0. The cancel changes no model state, so probe
  // 1 sees +1 as well. The model free makes it +2 for probe 2, and the last context free +3 for
  // probe 3.
  const uint64_t expected_epochs[] = {epoch + 1, epoch + 1, epoch + 2, epoch + 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ((*views)[i].probe, i);
    EXPECT_EQ((*views)[i].model_state_epoch, expected_epochs[i]) << "probe " << i;
  }
  // Checked for probe 0 only: the flag is set by the cancel's completion callback, which need not
  // have run when probe 1 gets its turn.
  EXPECT_FALSE((*views)[0].cancel_answered);
}

TEST_F(LlmCommands, APanickingStepIsAnsweredAndLogged) {
  // Calls the step runner directly, so the panic needs no broken model file. The lambda spells out
  // its return type because its body returns nothing from which the type could be deduced.
  auto answer = run_engine_step<NullAnswer>(
      "llm_load_model",
      []() -> std::expected<void, engine::GenerationError> { avno::panic("loader broke"); });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (CommandError{"llm_load_model panicked: loader broke", "llm_panic"}));
  EXPECT_NE(log_text().find("[Panic] command=llm_load_model panic=loader broke"),
            std::string::npos);
}

TEST(DefaultThreadCount, HalfTheProcessors) {
  EXPECT_EQ(default_thread_count(8), 4);
  EXPECT_EQ(default_thread_count(1), 1);
  // 3 / 2 rounds down to 1, while for a single processor the 1 comes from the lower bound.
  EXPECT_EQ(default_thread_count(3), 1);
  EXPECT_EQ(default_thread_count(std::nullopt), 1);
  // Above the int32_t range, so it is treated like an unknown count instead of being halved.
  EXPECT_EQ(default_thread_count(uint64_t{1} << 40), 1);
}

}  // namespace
}  // namespace avno::desktop::llm
