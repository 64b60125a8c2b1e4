/*
 * Runs model work on dedicated threads, each of which builds and owns its state.
 * spawn_worker_thread opens a job channel and a start-up channel, starts the thread and waits for
 * its report; start_and_probe then sends the probe job and puts sender and thread into a shared
 * handle. The two public start functions differ in the state builder they pass. From then on
 * serve_worker runs one job after another until the channel closes or a job returns false.
 */
#include "assistant/llm/worker.h"

#include "assistant/llm/chat_template.h"

#include <pthread.h>

#include <cstring>

#include <fmt/format.h>

#include "assistant/config/embedding_model.h"
#include "assistant/llm/backend.h"
#include "assistant/llm/execution.h"

namespace avno::llm {
namespace {

// Linux limits a thread name to 15 characters plus the terminator; a longer one would make
// pthread_setname_np fail.
constexpr const char* kThreadName = "avno-llm";

using StartupResult = std::expected<void, GenerationError>;

// Takes ownership of the function that start released, so it is deleted on this thread once the
// body returns.
void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// The worker's frame: build the state, report start-up, serve jobs until the channel closes or
// a job asks to stop; then refuse further jobs before the state (and its context) is dropped.
void serve_worker(WorkerStateBuilder& build, Sender<StartupResult> startup,
                  Receiver<WorkerJob>& jobs) {
  auto state = build();
  if (!state) {
    startup.send(std::unexpected(std::move(state.error())));
    return;
  }
  // A value from send means the message was not delivered: nobody waits for the report, so the
  // worker ends.
  if (startup.send(StartupResult{})) return;
  // Each job is destroyed at the end of its turn, on this thread. If it held the last handle, that
  // release closes the channel, and receive ends the loop once the queue is empty.
  while (auto job = jobs.receive()) {
    if (!(*job)(**state)) break;
  }
  jobs.close();
}

}  // namespace

std::expected<WorkerThread, std::string> WorkerThread::start(std::function<void()> body) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t id{};
  // `boxed` keeps ownership through the call, so a failed creation still frees the function.
  // pthread_create returns the error number instead of setting errno, hence strerror(rc).
  const int rc = pthread_create(&id, nullptr, thread_entry, boxed.get());
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  boxed.release();  // owned by the new thread
  // The id stays valid even if the thread has already finished, because it has not been joined
  // yet.
  pthread_setname_np(id, kThreadName);
  return WorkerThread(static_cast<unsigned long>(id));
}

// Clears the source's flag so that only one object joins; joining the same thread twice is
// undefined.
WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : id_(other.id_), joinable_(std::exchange(other.joinable_, false)) {}

WorkerThread::~WorkerThread() {
  if (!joinable_) return;
  // A worker that drops the last reference to its own handle cannot wait for itself.
  if (pthread_equal(pthread_self(), static_cast<pthread_t>(id_))) {
    pthread_detach(static_cast<pthread_t>(id_));
    joinable_ = false;
    return;
  }
  join();
}

// A repeated call does nothing, so spawn_worker_thread can join explicitly and still let the
// destructor run.
void WorkerThread::join() {
  if (!joinable_) return;
  pthread_join(static_cast<pthread_t>(id_), nullptr);
  joinable_ = false;
}

WorkerHandle::WorkerHandle(Sender<WorkerJob> jobs, WorkerThread thread, WorkerFacts facts)
    : jobs_(std::move(jobs)), thread_(std::move(thread)), facts_(facts) {}

// The explicit order is needed: members are destroyed in reverse, which would join the thread
// while the job channel is still open, and the worker would wait for jobs forever.
WorkerHandle::~WorkerHandle() {
  jobs_.reset();    // closes the job channel: the worker runs what is queued, then ends
  thread_.reset();  // joins
}

bool WorkerHandle::send(WorkerJob job) const {
  if (!jobs_) return false;
  // The channel's send gives a value on failure, so the test is turned round.
  return !jobs_->send(std::move(job)).has_value();
}

namespace worker_detail {
bool send_job(WorkerHandle& handle, WorkerJob job) { return handle.send(std::move(job)); }
bool send_job(StartedWorker& worker, WorkerJob job) {
  return !worker.jobs.send(std::move(job)).has_value();
}
}  // namespace worker_detail

std::expected<StartedWorker, GenerationError> spawn_worker_thread(WorkerStateBuilder build) {
  auto [job_sender, job_receiver] = make_channel<WorkerJob>();
  auto [startup_sender, startup_receiver] = make_channel<StartupResult>();
  // std::function needs a copyable callable, so the move-only builder, sender and receiver are
  // held through shared pointers.
  auto body =
      [build = std::make_shared<WorkerStateBuilder>(std::move(build)),
       startup = std::make_shared<std::optional<Sender<StartupResult>>>(std::move(startup_sender)),
       jobs = std::make_shared<Receiver<WorkerJob>>(std::move(job_receiver))]() {
        run_thread_root(kThreadName, false, [&] {
          // Moves the sender into the thread's own frame, so it is gone once serve_worker is left.
          // If the builder panics, the receive in spawn_worker_thread then ends without a value
          // instead of blocking.
          Sender<StartupResult> sender = std::move(**startup);
          startup->reset();
          serve_worker(*build, std::move(sender), *jobs);
        });
      };
  auto thread = WorkerThread::start(std::move(body));
  if (!thread) {
    return std::unexpected(GenerationError::Llm("Failed to start LLM worker", thread.error()));
  }
  auto reported = startup_receiver.receive();
  if (!reported) {
    thread->join();
    return std::unexpected(GenerationError::Panicked());
  }
  if (!*reported) {
    // Members are destroyed in reverse order, so `failed` drops the job sender and then joins the
    // thread before the caller gets the error.
    StartedWorker failed{std::move(*thread), std::move(job_sender)};
    return std::unexpected(std::move(reported->error()));
  }
  return StartedWorker{std::move(*thread), std::move(job_sender)};
}

// Takes generation_lock because the context is guarded by it, even though this is the worker's
// first job.
std::expected<WorkerFacts, GenerationError> worker_probe(WorkerState& state) {
  std::lock_guard lock(state.generation_lock);
  WorkerFacts facts;
  const llama_model* model = state.context->model();
  facts.standard_memory = !llama_model_is_hybrid(model) && !llama_model_is_recurrent(model);
  facts.native_template = model_supports_native_tools(model);
  facts.context_size = state.context->context_size();
  return facts;
}

namespace {

std::expected<SharedWorker, GenerationError> start_and_probe(WorkerStateBuilder build) {
  auto started = spawn_worker_thread(std::move(build));
  if (!started) return std::unexpected(started.error());
  auto facts = submit_worker_job<WorkerFacts>(*started, worker_probe);
  if (!facts) return std::unexpected(facts.error());  // destroying `started` joins the worker
  // Moving the thread out leaves the one in `started` not joinable, so destroying `started` does
  // not wait.
  return std::make_shared<WorkerHandle>(std::move(started->jobs), std::move(started->thread),
                                        *facts);
}

}  // namespace

std::expected<SharedWorker, GenerationError> start_inference_worker(
    SharedModel model, ContextParams params, const std::filesystem::path& resource_dir) {
  // The builder runs on the new thread, so the context is created there. It moves the model out of
  // its capture and can therefore run only once.
  WorkerStateBuilder build =
      [model = std::move(model), params,
       resource_dir]() mutable -> std::expected<std::unique_ptr<WorkerState>, GenerationError> {
    // Parameters are checked before the backend is prepared, so a bad value is reported first.
    auto context_params = inference_context_params(params);
    if (!context_params) return std::unexpected(context_params.error());
    if (auto ready = backend_ready(resource_dir); !ready) return std::unexpected(ready.error());
    auto holder = ContextHolder::create(std::move(model), *context_params);
    if (!holder) return std::unexpected(holder.error());
    auto state = std::make_unique<WorkerState>();
    state->context = std::move(*holder);
    return state;
  };
  return start_and_probe(std::move(build));
}

std::expected<SharedWorker, GenerationError> start_embedding_worker(
    SharedModel model, std::optional<int32_t> n_threads,
    const std::filesystem::path& resource_dir) {
  WorkerStateBuilder build =
      [model = std::move(model), n_threads,
       resource_dir]() mutable -> std::expected<std::unique_ptr<WorkerState>, GenerationError> {
    auto settings = embedding_settings(config::embedding_model_entry(), n_threads);
    auto context_params = embedding_context_params(settings);
    if (!context_params) return std::unexpected(context_params.error());
    if (auto ready = backend_ready(resource_dir); !ready) return std::unexpected(ready.error());
    auto holder = ContextHolder::create(std::move(model), *context_params,
                                        "Failed to create embedding context");
    if (!holder) return std::unexpected(holder.error());
    (*holder)->set_keep_creation_micro_batch(true);
    // Needs the created context, so it runs after create and before the holder moves into the
    // state.
    auto pass = embedding_pass_for(**holder);
    if (!pass) return std::unexpected(pass.error());
    auto state = std::make_unique<WorkerState>();
    state->embedding = std::move(settings);
    state->embedding_pass = *pass;
    state->context = std::move(*holder);
    return state;
  };
  return start_and_probe(std::move(build));
}

std::expected<void, GenerationError> prewarm_multimodal(WorkerHandle& worker,
                                                        std::string mmproj_path,
                                                        std::optional<std::string> media_marker) {
  return submit_worker_job<void>(
      worker,
      [path = std::move(mmproj_path), marker = std::move(media_marker)](
          WorkerState& state) -> std::expected<void, GenerationError> {
        const std::string chosen = marker.value_or(default_media_marker());
        std::lock_guard lock(state.generation_lock);
        auto revived = revive_inference_context(*state.context);
        if (!revived) return std::unexpected(revived.error());
        // evaluated_tokens must match sequence 0's KV content, so the record is cleared whenever
        // the revival reports true.
        if (*revived) state.evaluated_tokens.clear();
        auto projector = multimodal_context(state.projectors, state.context->model(), path, chosen);
        if (!projector) return std::unexpected(projector.error());
        return {};  // the cache keeps its own reference
      });
}

}  // namespace avno::llm
