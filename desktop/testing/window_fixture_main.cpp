// The window test's fixture program: the program with the test export as its front end, and two
// commands of its own with which the page holds the model's permit for as long as a check needs
// calls to wait for it (a dictation would hold it only until its microphone watchdog ends it):
//   fixture_hold_model_permit    answers once the permit is held (after whatever held it before)
//   fixture_release_model_permit lets it go
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/commands/llm/llm_state.h"
#include "desktop/startup.h"
#include "shell/runtime.h"

namespace {

struct HeldPermit {
  std::mutex mutex;
  std::optional<avno::shell::Semaphore::Permit> permit;  // guarded by mutex
};

bool fixture_commands(avno::shell::App& app, avno::shell::Invocation& call) {
  static HeldPermit held;
  auto llm = app.states().state<avno::desktop::llm::State>();
  if (call.command == "fixture_hold_model_permit") {
    // On the task pool: the permit may take a while to come free.
    auto responder = std::make_shared<avno::shell::Responder>(std::move(call.responder));
    avno::shell::Runtime::global().spawn([llm, responder] {
      auto permit = llm->permit.acquire();
      {
        std::lock_guard guard(held.mutex);
        held.permit.emplace(std::move(permit));
      }
      responder->answer(avno::shell::Answer::ok("null"));
    });
    return true;
  }
  if (call.command == "fixture_release_model_permit") {
    {
      std::lock_guard guard(held.mutex);
      held.permit.reset();
    }
    call.responder.answer(avno::shell::Answer::ok("null"));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) { avno::desktop::run_program(argc, argv, {.test_commands = fixture_commands}); }
