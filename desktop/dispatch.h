// The one command dispatcher: recognises the 67 names, runs synchronous commands at once on
// the calling (event-loop) thread and asynchronous ones as detached tasks, and answers every
// recognised call exactly once, a panic included ("command=<name> panic=<text>" under "Panic").
// A body that waits for a permit answers when its task ends, from the thread that resumed it.
#pragma once

#include "shell/app.h"

namespace avno::desktop {

struct CommandEntry;

// False, with the call left untouched, when the name is not one of the commands.
bool dispatch_command(shell::App& app, shell::Invocation& invocation);

// Runs `invocation` as the command of `entry`: at once when it is synchronous, else as a
// detached task.
void dispatch_entry(const CommandEntry& entry, shell::App& app, shell::Invocation& invocation);

}  // namespace avno::desktop
