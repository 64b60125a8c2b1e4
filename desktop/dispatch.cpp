#include "desktop/dispatch.h"

#include "desktop/command_table.h"
#include "libs/log/panic.h"
#include "shell/runtime.h"

namespace avno::desktop {
namespace {

void run_call(const CommandEntry& entry, Call& call) {
  auto answer = catch_panic([&] { return entry.handler(call, entry.name); });
  if (!answer) {
    log_command_panic(entry.name, answer.error());
    answer = command_error_answer(CommandError{std::string(entry.name) + " failed unexpectedly: " + answer.error(), "panicked"});
  }
  call.invocation.responder.answer(std::move(*answer));
}

}  // namespace

bool dispatch_command(shell::App& app, shell::Invocation& invocation) {
  const CommandEntry* entry = find_command(invocation.command);
  if (entry == nullptr) return false;
  dispatch_entry(*entry, app, invocation);
  return true;
}

void dispatch_entry(const CommandEntry& entry, shell::App& app, shell::Invocation& invocation) {
  auto call = std::make_shared<Call>(Call{app.shared_from_this(), std::move(invocation)});
  if (entry.kind == CommandKind::sync) {
    run_call(entry, *call);
  } else {
    shell::Runtime::global().spawn([&entry, call] { run_call(entry, *call); });
  }
}

}  // namespace avno::desktop
