// Cost per call of recognising a command name and decoding its arguments, and cost per text
// piece of the generation stream sink.
#include <benchmark/benchmark.h>

#include "desktop/command_table.h"
#include "desktop/llm_stream_sink.h"

namespace avno::desktop {
namespace {

// Walks through names of different lengths in turn, so the result is an average over them and not
// the cost of one repeated lookup.
void BM_FindCommand(benchmark::State& state) {
  const std::string_view names[] = {"system_info", "chat_db_list_sessions_with_preview", "llm_generate_chat_stream",
                                    "unknown_command_name", "todo_set_completed"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_command(names[i++ % std::size(names)]));
  }
}
BENCHMARK(BM_FindCommand);

// Does nothing and reports success, so an App can be built without opening a window or sending
// events.
struct NullTransport : shell::Transport {
  void start(shell::App&) override {}
  std::expected<void, std::string> window_op(const std::string&, shell::WindowOp) override { return {}; }
  void emit(std::string_view, std::string_view) override {}
};

// The app, handler and arguments are built once outside the loop. Each pass makes a new Call and
// assigns the payload to it, so that cost is part of the figure.
void BM_DecodeArguments(benchmark::State& state) {
  auto app = shell::Builder().build({"io.b", "B", "1", {{"main"}}}, std::make_unique<NullTransport>(), "/").value();
  // The result draws on all three arguments: with `completed` true it is the version, 12 here,
  // otherwise the length of the id.
  auto handler = bind_command([](std::string id, std::uint64_t version, bool completed) { return completed ? version : id.size(); },
                              arg<std::string>("id"), arg<std::uint64_t>("version"), arg<bool>("completed"));
  json::Object args;
  args.set("id", "67e55044-10b1-426f-9247-bb680e5fe0c8");
  args.set("version", 12);
  args.set("completed", true);
  const json::Value payload(std::move(args));
  for (auto _ : state) {
    Call call{app, {}};
    call.invocation.payload = payload;
    benchmark::DoNotOptimize(handler(call, "todo_set_completed"));
  }
}
BENCHMARK(BM_DecodeArguments);

void BM_StreamSinkPerPiece(benchmark::State& state) {
  std::size_t events = 0;
  // The comparison adds 1 for each event with non-empty JSON, so the count also forces the
  // serialisation to be timed.
  LlmStreamSink sink([&](const LlmEvent& e) { events += json::to_text(e).size() > 0; },
                     [] { return std::chrono::steady_clock::now(); });
  // One sink lives through the whole run, so anything it gathers carries over from piece to piece.
  for (auto _ : state) sink.push(records::TextPiece{1, " token", 42});
  // A total for the run, to be read against the iteration count to see how many pieces share an
  // event.
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_StreamSinkPerPiece);

}  // namespace
}  // namespace avno::desktop

BENCHMARK_MAIN();
