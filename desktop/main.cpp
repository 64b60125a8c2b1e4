// The program's entry: `avno` opens its window; `avno --headless` speaks JSON lines on standard
// input and output instead.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "desktop/startup.h"
#include "libs/log/panic.h"
#include "shell/private_files.h"

int main(int argc, char** argv) {
  // Folders 0700 and files 0600 from here on; programs started for the user get the user's umask.
  avno::shell::make_written_files_private();
  avno::desktop::StartOptions options;
  for (int i = 1; i < argc; ++i) {
    options.args.emplace_back(argv[i]);
    if (std::string_view(argv[i]) == "--headless") options.headless = true;
    if (std::string_view(argv[i]) == "--page-console") options.page_console = true;
  }
  avno::set_thread_name("main");
  auto code = avno::catch_panic([&] { return avno::desktop::run_avno(options); });
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still run: end without static destructors.
  ::_exit(code ? *code : 101);
}
