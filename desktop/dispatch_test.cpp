#include "desktop/dispatch.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/command_table.h"
#include "desktop/commands/conversation/conversation_state.h"
#include "desktop/commands/llm/llm_state.h"
#include "libs/json/reader.h"
#include "shell/call_bodies.h"
#include "libs/log/panic.h"
#include "shell/runtime.h"
#include "shell/task.h"

namespace avno::desktop {
namespace {

struct NullTransport : shell::Transport {
  void start(shell::App&) override {}
  std::expected<void, std::string> window_op(const std::string&, shell::WindowOp) override { return {}; }
  void emit(std::string_view, std::string_view) override {}
};

// Dispatches `count` calls of `entry` with {"n": i}, runs `after_dispatch` with the answer
// counts so far, and waits for every answer; each answer's text, and how often each call was
// answered.
struct Answers {
  std::vector<std::string> texts;
  std::vector<int> counts;
};

Answers dispatch_and_wait(const CommandEntry& entry, shell::App& app, int count,
                          const std::function<void(const std::vector<std::atomic<int>>&)>& after_dispatch = {}) {
  std::vector<std::atomic<int>> answers(count);
  std::vector<std::string> texts(count);
  std::latch all_answered(count);
  for (int i = 0; i < count; ++i) {
    shell::Invocation call;
    call.command = std::string(entry.name);
    json::Object args;
    args.set("n", i);
    call.payload = json::Value(std::move(args));
    call.responder = shell::Responder([&, i](shell::Answer a) {
      texts[i] = a.json;
      if (answers[i].fetch_add(1) == 0) all_answered.count_down();
    });
    dispatch_entry(entry, app, call);
  }
  if (after_dispatch) after_dispatch(answers);
  all_answered.wait();
  Answers done{std::move(texts), {}};
  for (auto& a : answers) done.counts.push_back(a.load());
  return done;
}

TEST(DispatchTest, EveryConcurrentCallIsAnsweredOnceEvenWhenOnePanics) {
  shell::Builder builder;
  auto app = builder.build({"io.test", "T", "1", {{"main"}}}, std::make_unique<NullTransport>(), "/").value();
  auto quiet = replace_panic_hook(nullptr);
  // The panic records of this test go to a private fallback log.
  const auto home = std::filesystem::temp_directory_path() / ("avno-dispatch-" + std::to_string(::getpid()));
  ::setenv("HOME", home.c_str(), 1);
  // Static: detached tasks may still be leaving it after their answer.
  static const CommandEntry throwing{"test_command", CommandKind::async,
                              bind_command([](std::int64_t n) -> std::int64_t {
                                if (n == 13) throw std::runtime_error("unlucky");
                                return n * 2;
                              }, arg<std::int64_t>("n"))};
  constexpr int kCalls = 200;
  const Answers answers = dispatch_and_wait(throwing, *app, kCalls);
  replace_panic_hook(quiet);
  EXPECT_EQ(answers.counts, std::vector<int>(kCalls, 1));
  std::filesystem::remove_all(home);
  const auto& texts = answers.texts;
  EXPECT_EQ(texts[12], "24");
  EXPECT_EQ(texts[13], R"({"message":"test_command failed unexpectedly: unlucky","name":"panicked"})");
}

// A body that waits for a permit answers when its task ends, from the thread that resumed it,
// and a panic after the wait is answered once like any other.
TEST(DispatchTest, AWaitingBodyIsAnsweredOnceWhenItsTaskEnds) {
  shell::Builder builder;
  auto app = builder.build({"io.test", "T", "1", {{"main"}}}, std::make_unique<NullTransport>(), "/").value();
  auto quiet = replace_panic_hook(nullptr);
  const auto home = std::filesystem::temp_directory_path() / ("avno-dispatch-wait-" + std::to_string(::getpid()));
  ::setenv("HOME", home.c_str(), 1);
  static shell::Semaphore gate;
  static const CommandEntry waiting{"test_waiting", CommandKind::async,
                                    bind_command([](std::int64_t n) -> shell::Task<std::int64_t> {
                                      const auto permit = co_await gate.acquire_async();
                                      if (n == 3) throw std::runtime_error("unlucky");
                                      co_return n * 2;
                                    }, arg<std::int64_t>("n"))};
  auto held = std::make_optional(gate.acquire());
  constexpr int kCalls = 6;
  const Answers answers = dispatch_and_wait(waiting, *app, kCalls, [&](const std::vector<std::atomic<int>>& so_far) {
    for (const auto& count : so_far) EXPECT_EQ(count.load(), 0) << "answered before its permit";
    held.reset();
  });
  replace_panic_hook(quiet);
  std::filesystem::remove_all(home);
  EXPECT_EQ(answers.counts, std::vector<int>(kCalls, 1));
  const auto& texts = answers.texts;
  EXPECT_EQ(texts[5], "10");
  EXPECT_EQ(texts[3], R"({"message":"test_waiting failed unexpectedly: unlucky","name":"panicked"})");
}

// A window call's body counts against the pending total until the call is answered, not only
// while it is read: generations queued behind the model's permit keep theirs, so a third large
// body is refused while two wait, and once they are answered the total is back to nothing.
TEST(DispatchTest, QueuedGenerationsKeepTheirBodiesCounted) {
  shell::Builder builder;
  auto llm_state = std::make_shared<llm::State>();
  builder.manage(llm_state);
  builder.manage(std::make_shared<conversation::State>());
  auto app = builder.build({"io.test", "T", "1", {{"main"}}}, std::make_unique<NullTransport>(), "/").value();
  const CommandEntry* generate = find_command("llm_generate_chat_stream");
  ASSERT_NE(generate, nullptr);
  constexpr std::size_t kLarge = (64u << 20) - 1;
  constexpr int kCalls = 2;
  shell::PendingBodies bodies;
  std::vector<std::string> texts(kCalls);
  std::latch answered(kCalls);
  // The calls come from the main window, which exists once the application runs.
  auto queue_behind_held_permit = [&](shell::App& running) {
    auto held = std::make_optional(llm_state->permit.acquire());
    for (int i = 0; i < kCalls; ++i) {
      shell::PendingBodies::Share share;
      ASSERT_EQ(bodies.take(share, command_body_limit(generate->name), kLarge), shell::BodyAdmission::take);
      shell::Invocation call;
      call.command = std::string(generate->name);
      call.payload = json::parse(R"({"request":{"messages":[{"role":"user","content":"hi"}]}})").value();
      call.responder = shell::responder_holding(std::move(share), [&, i](shell::Answer a) {
        texts[i] = a.json;
        answered.count_down();
      });
      dispatch_entry(*generate, running, call);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (llm_state->permit.waiting() < kCalls && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    EXPECT_EQ(llm_state->permit.waiting(), static_cast<size_t>(kCalls)) << "the generations did not wait for the permit";
    EXPECT_EQ(bodies.pending(), kCalls * kLarge);
    shell::PendingBodies::Share third;
    EXPECT_EQ(bodies.take(third, command_body_limit(generate->name), 1u << 16), shell::BodyAdmission::over_pending_limit);
    held.reset();
    answered.wait();
  };
  app->run([&](shell::App& running, shell::RunEvent event) {
    if (event != shell::RunEvent::ready) return;
    queue_behind_held_permit(running);
    running.request_exit(0);
  });
  for (const auto& text : texts) EXPECT_EQ(text, R"({"message":"Model context not loaded","name":"llm_not_ready"})");
  EXPECT_EQ(bodies.pending(), 0u);
}

// A call's body may be as large as the largest legitimate one with headroom, and no larger: a
// page fault or a hostile script cannot make the window buffer more for a small command.
TEST(CommandBodyLimitTest, LargestLegitimateBodyWithHeadroom) {
  struct Row {
    std::string_view command;
    std::size_t limit;
  };
  const Row rows[] = {
      {"system_info", 1u << 20},
      {"voice_feed", 1u << 20},  // one audio chunk: at most 9600 bytes
      {"voice_run", 1u << 20},
      {"no_such_command", 1u << 20},
      // Attachments and a conversation's history: up to 32 MiB, encoded.
      {"plugin:fs|write_file", 64u << 20},
      {"chat_crypto_encrypt_attachment", 64u << 20},
      {"chat_db_insert_message", 64u << 20},
      {"llm_generate_chat_stream", 64u << 20},
  };
  for (const Row& row : rows) EXPECT_EQ(command_body_limit(row.command), row.limit) << row.command;
}

}  // namespace
}  // namespace avno::desktop
