// Preparation of a 200-message chat history against generating the reply from it, on the
// scripted fixture model with the real inference worker: the history fitting (every count a
// tokenisation on the worker, the memory trusted, the lookup of earlier messages, the excerpt
// fitting) must stay well under the time the reply takes. Prints both and their ratio.
// Run: build/bench/avno_conversation_prepare_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assistant/conversation/prepare.h"
#include "assistant/llm/chat_generation.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "desktop/commands/llm/llm_commands.h"
#include "libs/build_paths/build_paths.h"

namespace {

namespace conv = avno::conversation;
using Clock = std::chrono::steady_clock;

// Counts on the real worker; the memory is trusted, so no generation and no store is asked for.
class WorkerServices final : public conv::PreparationServices {
 public:
  explicit WorkerServices(avno::llm::WorkerHandle& worker) : worker_(worker) {}
  conv::Prepared<void> check_current() override { return {}; }
  conv::Prepared<void> still_current() override { return {}; }
  conv::Prepared<std::uint64_t> measure(const std::vector<avno::records::ChatMessage>& messages,
                                        const std::optional<avno::records::ToolRequest>& tools) override {
    avno::records::ChatRequest request;
    request.messages = messages;
    request.tools = tools;
    auto count = avno::llm::measure_prompt(worker_, request);
    if (!count) return std::unexpected(conv::PreparationError::failed(count.error().message()));
    ++counts;
    return *count;
  }
  conv::Prepared<conv::MemoryGeneration> summarize(const std::vector<avno::records::ChatMessage>&,
                                                   std::uint64_t) override {
    return std::unexpected(conv::PreparationError::failed("no memory work expected"));
  }
  conv::Prepared<void> store_memory(const conv::StoredMemory&) override { return {}; }
  int counts = 0;

 private:
  avno::llm::WorkerHandle& worker_;
};

avno::json::Uuid uuid(unsigned n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return *avno::json::Uuid::parse(text);
}

// 200 alternating messages; the ones that mention an invoice give the lookup something to find.
std::vector<conv::HistoryMessage> history(const avno::json::Uuid& session) {
  std::vector<conv::HistoryMessage> out;
  for (unsigned i = 0; i < 200; ++i) {
    conv::HistoryMessage m;
    m.id = uuid(i + 1);
    m.session_id = session;
    if (i > 0) m.parent_id = uuid(i);
    m.sender = i % 2 == 0 ? conv::Sender::user : conv::Sender::assistant;
    m.text = "message " + std::to_string(i) + (i % 17 == 0 ? " about invoice INV-" + std::to_string(i) : "") +
             std::string(60, 'x');
    out.push_back(std::move(m));
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  namespace llm = avno::desktop::llm;
  const auto resources = std::filesystem::path(::avno::build_paths::resource_dir());
  llm::State state;
  using avno::shell::block_on;
  if (!block_on(llm::llm_load_model(state, resources, {avno::llm::testing::tiny_model_files().scripted_chat.string(), 0, {}, {}})) ||
      !block_on(llm::llm_create_context(state, resources, {.context_size = 8192}))) {
    std::fprintf(stderr, "the fixture model did not load\n");
    return 1;
  }
  auto worker = llm::loaded_model_context(state).value().worker;
  const auto session = uuid(0xabc);
  const auto messages = history(session);
  // The memory covers the first 120 messages, so the rest fits with it and the lookup runs.
  const conv::StoredMemory memory{conv::history_fingerprint(std::span(messages).first(120)), "Earlier: invoices.",
                                  messages[119].id, session};

  std::vector<double> prepare_ms, generate_ms;
  int counts = 0;
  std::vector<avno::records::ChatMessage> prompt;
  for (int run = 0; run < 5; ++run) {
    WorkerServices services(*worker);
    const auto started = Clock::now();
    auto budget = conv::prompt_budget(8192, 64);
    auto prepared_state = conv::build_preparation_input(session, messages, "Be brief.", "What was INV-119 about?", 8192,
                                                        budget->reply_reserve, memory);
    auto result = conv::prepare_conversation_history(*prepared_state, services);
    prepare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    if (!result) {
      std::fprintf(stderr, "preparation failed: %s\n", result.error().message().c_str());
      return 1;
    }
    counts = services.counts;
    prompt = result->messages;
  }
  for (int run = 0; run < 3; ++run) {
    avno::records::ChatRequest request;
    request.messages = prompt;
    request.temperature = 0.0f;
    request.max_tokens = 64;
    const auto started = Clock::now();
    auto reply = avno::llm::run_generation_job(worker, request, [](avno::records::GenerationStreamItem) {});
    generate_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    if (!reply) {
      std::fprintf(stderr, "generation failed: %s\n", reply.error().message().c_str());
      return 1;
    }
    // A fresh prompt each time: forget what the worker evaluated.
    request.messages.front().content += " ";
    prompt = request.messages;
  }
  const double p = median(prepare_ms), g = median(generate_ms);
  std::printf("prepare 200-message history: %.1f ms (median of 5, %d token counts)\n", p, counts);
  std::printf("generate the reply from it:  %.1f ms (median of 3)\n", g);
  std::printf("preparation / generation:    %.3f\n", p / g);
  return 0;
}
