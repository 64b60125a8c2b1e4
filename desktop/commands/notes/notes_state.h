// The managed notes state: the notes storage in the data folder, held by this process through
// its owner lock. Registered only when the storage opens.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "shell/app.h"

namespace avno::desktop::notes {

class State {
 public:
  State(std::filesystem::path root, int owner_lock_fd) : root_(std::move(root)), lock_fd_(owner_lock_fd) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  int lock_fd_;  // holds the owner lock for the life of the state
};

// Opens "notes" in the data folder: creates it and "indexes", and takes the owner lock
// ".owner.lock". The error text is for the user ("Your Notes is already open in another Avno
// instance" when another process holds the lock).
std::expected<std::shared_ptr<State>, std::string> open_notes_storage(const std::filesystem::path& data_dir);

// Starts the watchers of the registered collections (detached task of the setup hook).
void start_notes_watcher(shell::App& app);

// Exit clean-up: stops the watchers and drops pending notes work. Safe to call twice.
void shutdown_notes(shell::App& app);

}  // namespace avno::desktop::notes
