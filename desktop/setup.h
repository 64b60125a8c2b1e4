// The two functions that frame the application's life, both on the event-loop thread.
#pragma once

#include <expected>
#include <string>

#include "shell/app.h"

namespace avno::desktop {

// Runs once when the loop is ready: moves the log to the data folder, registers the model-file
// state, opens the notes storage if it can, shows "main" and starts the notes watchers. An
// error ends the start.
std::expected<void, std::string> setup_app(shell::App& app);

// Runs on exit requested and again on exit: releases voice, language model, knowledge packs,
// notes and the chat database, in that order. Tolerates states that are already empty.
void cleanup_for_exit(shell::App& app);

// Points the backend log at "backend.log" of the data folder and installs the library logger.
void init_backend_logging(shell::App& app);

}  // namespace avno::desktop
