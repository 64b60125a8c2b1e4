/*
 * Tests the worker threads with a tiny model: start-up and its failures, job order, panics,
 * release of the handle and loading a projector ahead of use. A gate job keeps the worker busy
 * while more jobs queue up, and reply channels show whether a job ran. Tests that check for
 * leftover threads count threads by name before and after, and expect the same number.
 */
#include "assistant/llm/worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

// ADD_FAILURE does not stop the test, so after a failed load the caller goes on with a null model.
SharedModel tiny_chat_model() {
  auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
  if (!model) ADD_FAILURE() << model.error().message();
  return model ? *model : nullptr;
}

// Linux lists the threads of a process under /proc/self/task, and comm holds a thread's name. If a
// thread ends before its file is opened, the line stays empty and is not counted.
int count_threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

// The count of threads named `name` once it has settled at `expected`, or after five seconds.
// A thread joined or left to end is still listed for a moment after it returns: count at once
// and the test races with the kernel's clean-up.
int threads_named_once_settled(const std::string& name, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = count_threads_named(name);
  // Polls every 2 ms. After the deadline the last count is returned as it is, so the caller's
  // comparison fails with the real number.
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    count = count_threads_named(name);
  }
  return count;
}

// A job that holds the worker until `gate` is set, so that later jobs queue up behind it.
WorkerJob gate_job(std::shared_future<void> gate) {
  // Holds its own copy of the shared future, and returns true so that the worker goes on to the
  // jobs queued behind it.
  return [gate](WorkerState&) {
    gate.wait();
    return true;
  };
}

TEST(InferenceWorker, ReportsTheLibraryDefaultContextSize) {
  auto worker = start_inference_worker(tiny_chat_model(), {}, resource_dir());
  ASSERT_TRUE(worker) << worker.error().message();
  EXPECT_EQ((*worker)->facts().context_size, 512u);
  EXPECT_TRUE((*worker)->facts().standard_memory);
  // At least one, not exactly one: a worker from an earlier test may still be listed.
  EXPECT_GE(count_threads_named("avno-llm"), 1);
}

TEST(InferenceWorker, ThreadCountsReachTheContext) {
  // The two thread counts differ so that a swap would show: 6 must arrive as batch threads and 2
  // as generation threads.
  auto worker = start_inference_worker(tiny_chat_model(), {256, 6, 2, {}}, resource_dir());
  ASSERT_TRUE(worker) << worker.error().message();
  EXPECT_EQ((*worker)->facts().context_size, 256u);
  // The context belongs to the worker thread, so its settings are read through a job and not from
  // the test thread.
  auto threads = submit_worker_job<std::pair<int32_t, int32_t>>(
      **worker,
      [](WorkerState& state) -> std::expected<std::pair<int32_t, int32_t>, GenerationError> {
        std::lock_guard lock(state.generation_lock);
        return std::pair{state.context->generation_threads(), state.context->batch_threads()};
      });
  ASSERT_TRUE(threads);
  EXPECT_EQ(threads->first, 2);
  EXPECT_EQ(threads->second, 6);
}

TEST(InferenceWorker, StartUpFailureLeavesNoThread) {
  const int before = threads_named_once_settled("avno-llm", 0);  // an earlier test's worker may still be ending
  // The size 0 is refused inside the builder, on the new thread, so this error travels back
  // through the start-up channel.
  auto worker = start_inference_worker(tiny_chat_model(), {0, {}, {}, {}}, resource_dir());
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error(), GenerationError::InvalidInput("context_size must be > 0"));
  EXPECT_EQ(threads_named_once_settled("avno-llm", before), before);
}

// Covers both ways a start can fail once the thread runs: a reported error comes back unchanged,
// while a panic leaves no report and becomes Panicked.
TEST(SpawnWorkerThread, StartUpFailures) {
  const int before = threads_named_once_settled("avno-llm", 0);  // an earlier test's worker may still be ending
  auto refused =
      spawn_worker_thread([]() -> std::expected<std::unique_ptr<WorkerState>, GenerationError> {
        return std::unexpected(GenerationError::InvalidInput("n_batch must be > 0"));
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GenerationError::InvalidInput("n_batch must be > 0"));

  auto panicked =
      spawn_worker_thread([]() -> std::expected<std::unique_ptr<WorkerState>, GenerationError> {
        avno::panic("start-up failed on purpose");
      });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error(), GenerationError::Panicked());
  EXPECT_EQ(threads_named_once_settled("avno-llm", before), before);
}

TEST(InferenceWorker, JobsFromTwoThreadsRunInArrivalOrder) {
  auto worker = start_inference_worker(tiny_chat_model(), {}, resource_dir());
  ASSERT_TRUE(worker);
  // Declared after `worker`, so it is destroyed first if an ASSERT returns early. A promise
  // destroyed unset makes its future ready, which frees the gate job before the handle joins the
  // worker.
  std::promise<void> open;
  ASSERT_TRUE((*worker)->send(gate_job(open.get_future().share())));

  std::vector<int> ran;  // touched only on the worker thread until the answers are in
  // The inner thread is joined before the lambda returns, so job 1 is queued before job 2 is sent,
  // although each comes from a different thread. The gate keeps both waiting until then.
  auto submit_from_thread = [&](int tag) {
    auto [reply, answer] = make_channel<int>();
    std::thread([&, tag, reply = std::move(reply)]() mutable {
      (*worker)->send([&ran, tag, reply = std::move(reply)](WorkerState&) mutable {
        ran.push_back(tag);
        reply.send(tag);
        return true;
      });
    }).join();
    // A structured binding is not moved implicitly on return, so std::move is needed.
    return std::move(answer);
  };
  auto first = submit_from_thread(1);
  auto second = submit_from_thread(2);
  open.set_value();
  EXPECT_EQ(first.receive(), 1);
  EXPECT_EQ(second.receive(), 2);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(InferenceWorker, APanickingJobEndsTheWorker) {
  const int before = threads_named_once_settled("avno-llm", 0);  // an earlier test's worker may still be ending
  auto worker = start_inference_worker(tiny_chat_model(), {}, resource_dir());
  ASSERT_TRUE(worker);
  // submit_worker_job catches this panic, answers Panicked and returns false from the job, which
  // ends the worker's loop.
  auto answer =
      submit_worker_job<int>(**worker, [](WorkerState&) -> std::expected<int, GenerationError> {
        avno::panic("job failed on purpose");
      });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GenerationError::Panicked());

  // Every later job answers at once; nothing runs any more.
  bool ran = false;
  // The worker replies before it leaves its loop, so this job may be refused at once or still be
  // queued and then dropped. Both paths answer Panicked.
  auto later =
      submit_worker_job<int>(**worker, [&](WorkerState&) -> std::expected<int, GenerationError> {
        ran = true;
        return 1;
      });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "Generation panicked");
  EXPECT_FALSE(ran);
  worker->reset();
  EXPECT_EQ(threads_named_once_settled("avno-llm", before), before);
}

TEST(InferenceWorker, JobsQueuedBehindAPanicAreAnsweredPanicked) {
  auto worker = start_inference_worker(tiny_chat_model(), {}, resource_dir());
  ASSERT_TRUE(worker);
  std::promise<void> open;
  ASSERT_TRUE((*worker)->send(gate_job(open.get_future().share())));
  // Sent directly, without the panic guard of submit_worker_job, so the panic leaves serve_worker
  // itself instead of being turned into false.
  ASSERT_TRUE((*worker)->send([](WorkerState&) -> bool { avno::panic("job failed on purpose"); }));
  auto [reply, answer] = make_channel<int>();
  bool ran = false;
  ASSERT_TRUE((*worker)->send([&ran, reply = std::move(reply)](WorkerState&) mutable {
    ran = true;
    reply.send(1);
    return true;
  }));
  open.set_value();
  // Dropping the queued job destroys the reply sender it captured, and that ends receive with no
  // value.
  EXPECT_EQ(answer.receive(), std::nullopt) << "the queued job is dropped unrun";
  EXPECT_FALSE(ran);
}

TEST(InferenceWorker, ReleasingTheHandleRunsQueuedJobsFirst) {
  auto worker = start_inference_worker(tiny_chat_model(), {}, resource_dir());
  ASSERT_TRUE(worker);
  auto [reply, answer] = make_channel<int>();
  ASSERT_TRUE((*worker)->send([reply = std::move(reply)](WorkerState&) mutable {
    reply.send(7);
    return true;
  }));
  worker->reset();  // joins after the queue is drained
  // The reply was sent before reset returned; the channel still delivers it although its sender is
  // gone.
  EXPECT_EQ(answer.receive(), 7);
}

TEST(InferenceWorker, AJobMayHoldTheLastReferenceToItsWorker) {
  const int before = threads_named_once_settled("avno-llm", 0);  // an earlier test's worker may still be ending
  auto worker = start_inference_worker(tiny_chat_model(), {}, resource_dir());
  ASSERT_TRUE(worker);
  std::promise<void> open;
  auto gate = open.get_future().share();
  auto [reply, answer] = make_channel<int>();
  ASSERT_TRUE(
      (*worker)->send([held = *worker, gate, reply = std::move(reply)](WorkerState&) mutable {
        gate.wait();
        reply.send(1);
        return true;
      }));
  worker->reset();  // the queued job now holds the only reference
  open.set_value();
  EXPECT_EQ(answer.receive(), 1);
  // The handle is released on the worker thread itself: it must let the thread end, not wait on it.
  EXPECT_EQ(threads_named_once_settled("avno-llm", before), before);
}

TEST(InferenceWorker, PrewarmLoadsTheProjectorOrSaysWhyNot) {
  auto worker = start_inference_worker(tiny_chat_model(), {}, resource_dir());
  ASSERT_TRUE(worker);
  const std::string projector = testing::tiny_model_files().projector.string();
  EXPECT_TRUE(prewarm_multimodal(**worker, projector, std::nullopt));
  struct Case {
    std::string path;
    std::optional<std::string> marker;
    const char* code;
    std::string text;
  };
  // The last row gives the length 6 explicitly, because a plain C string would end after "abc".
  // The null byte sits at index 3 counted from zero, which is the position in the message.
  const std::vector<Case> cases = {
      {"/nonexistent/mmproj.gguf", std::nullopt, "not_found",
       "mmproj file not found at /nonexistent/mmproj.gguf"},
      {"/", std::nullopt, "not_found", "mmproj file not found at /"},
      {projector, std::string("abc\0de", 6), "invalid_input",
       "Invalid media marker: nul byte found in provided data at position: 3"},
  };
  for (const auto& c : cases) {
    // These failures come back as ordinary errors, not panics, so the same worker goes on to serve
    // the next row.
    auto prewarmed = prewarm_multimodal(**worker, c.path, c.marker);
    ASSERT_FALSE(prewarmed) << c.path;
    EXPECT_EQ(prewarmed.error().code(), c.code);
    EXPECT_EQ(prewarmed.error().message(), c.text);
  }
  // A file that is not a projector: the library's reason follows the step.
  auto not_projector = prewarm_multimodal(**worker, testing::tiny_model_files().chat.string(), {});
  ASSERT_FALSE(not_projector);
  EXPECT_EQ(not_projector.error().code(), "llm");
  EXPECT_TRUE(not_projector.error().message().starts_with("Failed to initialize mmproj: "))
      << not_projector.error().message();
}

}  // namespace
}  // namespace avno::llm
