// A small program on the shell, for the updater's test: it reports its version, answers the
// updater's and the process plugin's calls as JSON lines on standard input (as the window's
// pages make them), and takes its updater settings from the environment. Installed as the
// "old" program, it is replaced and relaunched by the update it installs.
#include <cstdio>
#include <cstdlib>

#include "shell/app.h"
#include "shell/headless_transport.h"
#include "shell/private_files.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace avno::shell;
  make_written_files_private();  // as the program does
  std::printf("{\"probe_version\":\"0.1.23\"}\n");
  std::fflush(stdout);
  std::map<std::string, std::vector<Grant>> allowed;
  for (const char* key : {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"}) {
    allowed[key].push_back(Grant{{"main"}, std::nullopt});
  }
  AppConfig config{"io.test.probe", "Probe", "0.1.23", {{"main"}}};
  config.access = std::make_shared<const AccessList>(std::move(allowed), std::map<std::uint64_t, Scope>{},
                                                     std::map<std::string, Scope>{});
  config.updater = {.endpoint = env("AVNO_PROBE_ENDPOINT"),
                    .pubkey = env("AVNO_PROBE_PUBKEY"),
                    .current_version = "0.1.23",
                    .program_file = running_program_file(),
                    .ca_file = env("AVNO_PROBE_CA")};
  config.command_line.assign(argv, argv + argc);
  auto app = Builder().build(std::move(config), std::make_unique<HeadlessTransport>(stdin, stdout), "/");
  if (!app) return 2;
  return (*app)->run(nullptr);
}
