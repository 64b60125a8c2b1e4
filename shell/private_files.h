// Everything the program writes is the user's alone: it runs with umask 077, as SQLite and
// WebKit take the modes of their files from the umask. The programs it starts for the user (the
// desktop's handler of an address or a document, the relaunched program) get back the umask the
// user started it with, so an editor opened from here saves its files as it always does.
#pragma once

namespace avno::shell {

// Remembers the starting umask and sets 077. First thing in `main`, before any thread starts.
void make_written_files_private();

// Puts the starting umask back (none remembered: nothing changes). Async-signal-safe: for a
// child between fork and exec.
void restore_starting_umask();

// Replaces the process with `program` under the starting umask. Returns only when that failed,
// with its errno, the process's umask as it was.
int exec_with_starting_umask(const char* program, char* const argv[]);

}  // namespace avno::shell
