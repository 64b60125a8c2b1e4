// The two functions that frame the application's life, both on the event-loop thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "shell/app.h"

namespace avno::desktop {

// What the start-up's test seams change; empty keeps the product's behaviour.
struct SetupSeams {
  std::optional<std::int64_t> notes_quiet_period_ms;
  // A named pipe: the first pack listing to hold a pack's permit keeps it until the pipe's
  // writer has opened and closed it.
  std::optional<std::string> pack_listing_hold;
};

// Judges the data and the local data folder, and the way to each, as folders that nobody else
// can change, and narrows what an earlier run left in them to this user's alone; makes them when
// missing. An error names the folder and what to do; then nothing was written in it. Runs before
// anything else is written there (the window's storage, the log), so that a refused start leaves
// them as they were.
std::expected<void, std::string> make_data_folders_private(const shell::PathService& paths);

// Runs once when the loop is ready: moves the log to the data folder, registers the model-file
// state, opens the notes storage if it can, shows "main" and starts the notes watchers. An
// error ends the start.
std::expected<void, std::string> setup_app(shell::App& app, const SetupSeams& seams = {});

// Runs on exit requested and again on exit: releases voice, language model, knowledge packs,
// notes and the chat database, in that order. Tolerates states that are already empty.
void cleanup_for_exit(shell::App& app);

// Points the backend log at "backend.log" of the data folder and installs the library logger.
void init_backend_logging(shell::App& app);

}  // namespace avno::desktop
