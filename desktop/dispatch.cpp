/*
 * Wraps an invocation in a shared Call, runs the entry's handler on it and answers through its
 * responder with the result or the panic text.
 */
#include "desktop/dispatch.h"

#include "desktop/command_table.h"
#include "libs/log/panic.h"
#include "shell/runtime.h"

namespace avno::desktop {
namespace {

void answer_panic(const CommandEntry& entry, Call& call, const std::string& text) {
  log_command_panic(entry.name, text);
  call.invocation.responder.answer(
      command_error_answer(CommandError{std::string(entry.name) + " failed unexpectedly: " + text, "panicked"}));
}

// Runs the call up to its answer or its first wait; a waiting call answers from the thread that
// resumes it.
void run_call(const CommandEntry& entry, const std::shared_ptr<Call>& call) {
  // A handler may throw before it returns a task, so this step has its own catch; a later throw
  // arrives as a failed outcome.
  auto task = catch_panic([&] { return entry.handler(*call, entry.name); });
  if (!task) return answer_panic(entry, *call, task.error());
  // The callback shares ownership of the call across a wait but only refers to the entry, which
  // must therefore outlive the task.
  shell::start<shell::Answer>(std::move(*task), [&entry, call](shell::TaskOutcome<shell::Answer> outcome) {
    if (!outcome) return answer_panic(entry, *call, caught_panic_text(outcome.error()));
    call->invocation.responder.answer(std::move(*outcome));
  });
}

}  // namespace

bool dispatch_command(shell::App& app, shell::Invocation& invocation) {
  const CommandEntry* entry = find_command(invocation.command);
  if (entry == nullptr) return false;
  dispatch_entry(*entry, app, invocation);
  return true;
}

void dispatch_entry(const CommandEntry& entry, shell::App& app, shell::Invocation& invocation) {
  // The invocation is moved out here, so the caller's object is spent.
  auto call = std::make_shared<Call>(Call{app.shared_from_this(), std::move(invocation)});
  if (entry.kind == CommandKind::sync) {
    run_call(entry, call);
  } else {
    shell::Runtime::global().spawn([&entry, call] { run_call(entry, call); });
  }
}

}  // namespace avno::desktop
