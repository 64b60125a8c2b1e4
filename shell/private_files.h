// Everything the program writes is the user's alone: it runs with umask 077, as SQLite and
// WebKit take the modes of their files from the umask. The programs it starts for the user (the
// desktop's handler of an address or a document, the relaunched program) get back the umask the
// user started it with, so an editor opened from here saves its files as it always does. The
// same for the environment variables the program sets for the libraries inside it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace avno::shell {

// Remembers the starting umask and sets 077. First thing in `main`, before any thread starts.
void make_written_files_private();

// Puts the starting umask back (none remembered: nothing changes). Async-signal-safe: for a
// child between fork and exec.
void restore_starting_umask();

// Replaces the process with `program` under the starting umask and with the variables
// `set_program_environment` changed as they were at the start. Returns only when that failed,
// with its errno, the process's umask as it was.
int exec_with_starting_umask(const char* program, char* const argv[]);

// Sets `name` to `value` for this process and the processes of its own (the web view's), and
// remembers the user's value: `starting_environment` gives it back to the programs started for
// the user. Before any thread starts, as it changes the environment.
void set_program_environment(const char* name, const char* value);

// The variables `set_program_environment` changed, each with the value the program was started
// with (none: it was unset). Constant once threads run.
const std::vector<std::pair<std::string, std::optional<std::string>>>& starting_environment();

}  // namespace avno::shell
