// The program's start-up: panic hook, start record, plugins, managed states, hooks, the
// generated context on its own large-stack thread, build and run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/generated_context.h"
#include "desktop/setup.h"
#include "shell/app.h"

namespace avno::desktop {

struct StartOptions {
  // `--headless`: JSON lines on standard input and output, with the lines that stand in for file
  // dialogs and drags, and the test seams of the environment (AVNO_MEMINFO,
  // AVNO_NOTES_QUIET_PERIOD_MS, AVNO_PACK_LISTING_HOLD).
  bool headless = false;
  // `--page-console`: the window's page console on standard output, for diagnosing the window.
  bool page_console = false;
  std::vector<std::string> args;  // the command line, handed to a running instance
  // Seam for tests: what builds the generated context on the context thread.
  std::function<GeneratedContext(const EmbeddedAssetTable&)> build_context = build_generated_context;
  // Seam for test programs: commands of their own, tried before the dispatcher's.
  shell::Dispatcher test_commands;
};

// The program's entry (`main` of the program and of the window test's fixture program): reads the
// command line into `options`, runs and ends the process with the exit code.
[[noreturn]] void run_program(int argc, char** argv, StartOptions options);

// Runs the application on the calling (main) thread until it exits and returns the exit code.
// A panic on the context thread ends the process with exit code 101.
int run_avno(const StartOptions& options);

// The seams of the environment that setup applies, honoured only headless: a positive
// AVNO_NOTES_QUIET_PERIOD_MS replaces the notes' quiet period, so browser tests need not wait
// the product's five minutes; AVNO_PACK_LISTING_HOLD names the pipe that holds a pack listing.
SetupSeams setup_seams(const StartOptions& options);

// Runs `build` on a new thread with an 8 MiB stack and waits for it.
GeneratedContext build_context_on_large_stack(
    const std::function<GeneratedContext(const EmbeddedAssetTable&)>& build, const EmbeddedAssetTable& assets);

}  // namespace avno::desktop
