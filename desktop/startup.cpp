/*
 * Takes the program from its arguments to the exit code. run_program prepares the process and
 * calls run_avno, which picks the transport, registers states and handlers with the builder,
 * builds the context on a thread of its own, and runs the loop. The order counts: the data folders
 * are judged after the build, which supplies their paths, but before the loop runs the setup that
 * writes there. Panics end the process with code 101, a missing display with 1.
 */
#include "desktop/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sodium.h>

#include "desktop/commands/chat_db/chat_db_state.h"
#include "desktop/commands/conversation/conversation_state.h"
#include "desktop/commands/followup/followup_state.h"
#include "desktop/commands/knowledge/knowledge_state.h"
#include "desktop/commands/llm/llm_state.h"
#include "desktop/commands/voice/voice_event_sink.h"
#include "desktop/commands/voice/voice_session.h"
#include "desktop/command_table.h"
#include "desktop/dispatch.h"
#include "desktop/library_environment.h"
#include "desktop/setup.h"
#include "desktop/window_hooks.h"
#include "libs/log/backend_log.h"
#include "libs/log/panic.h"
#include "shell/headless_transport.h"
#include "shell/plugin_host.h"
#include "shell/private_files.h"
#include "shell/single_instance.h"
#include "shell/window_transport.h"

namespace avno::desktop {
namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// Shared by the starting thread and the context thread. The pointers are borrowed, which holds
// because the starter joins the thread before its own frame ends.
struct ContextJob {
  const std::function<GeneratedContext(const EmbeddedAssetTable&)>* build;
  const EmbeddedAssetTable* assets;
  std::optional<GeneratedContext> result;
};

// A panic is caught here and leaves the result empty, which is how the starter learns of it after
// the join.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  set_thread_name("generated-context");
  auto built = catch_panic([&] { return (*job->build)(*job->assets); });
  if (built) job->result = std::move(*built);
  return nullptr;
}

// States are looked up by type, so a second one of the same type would be ambiguous; it ends the
// start instead.
template <class T>
void manage_or_panic(shell::Builder& builder, std::shared_ptr<T> state) {
  if (!builder.manage(std::move(state))) {
    panic("state type " + shell::demangled_type_name(typeid(T)) + " is already registered");
  }
}

void register_plugins(shell::Builder& builder, const std::vector<std::string>& args) {
  // Single instance, dialogs, file system, opener, process and updater, in this order.
  builder.plugin(shell::single_instance_plugin(focus_existing_instance, args))
      .plugin({"dialog", nullptr})
      .plugin({"fs", nullptr})
      .plugin({"opener", nullptr})
      .plugin({"process", nullptr})
      .plugin(shell::updater_plugin());
}

// Both events can arrive in one run, so the cleanup must bear being called twice.
void handle_run_event(shell::App& app, shell::RunEvent event) {
  if (event == shell::RunEvent::exit_requested || event == shell::RunEvent::exit) cleanup_for_exit(app);
}

// The window, or the headless bridge when asked for; null when there is no display to open the
// window on. The headless bridge is never a silent fallback: it takes dialog answers and drags
// from whoever writes to standard input.
std::unique_ptr<shell::Transport> make_transport(const StartOptions& options) {
  if (options.headless) {
    if (const char* meminfo = std::getenv("AVNO_MEMINFO"); meminfo != nullptr && *meminfo != '\0')
      voice::replace_memory_status_file(meminfo);
    return std::make_unique<shell::HeadlessTransport>(stdin, stdout);
  }
  return shell::WindowTransport::create_if_display({.page_console = options.page_console});
}

}  // namespace

// The environment is consulted only in headless mode; a start with a window gets empty seams
// whatever is set.
SetupSeams setup_seams(const StartOptions& options) {
  SetupSeams seams;
  if (!options.headless) return seams;
  if (const char* quiet = std::getenv("AVNO_NOTES_QUIET_PERIOD_MS");
      quiet != nullptr && *quiet != '\0') {
    const char* end = quiet + std::strlen(quiet);
    std::int64_t ms = 0;
    // The whole value must be a positive number: "250" gives 250, while "250ms", "0" and "-5"
    // leave the seam empty.
    if (auto [at, ec] = std::from_chars(quiet, end, ms); ec == std::errc{} && at == end && ms > 0)
      seams.notes_quiet_period_ms = ms;
  }
  if (const char* hold = std::getenv("AVNO_PACK_LISTING_HOLD"); hold != nullptr && *hold != '\0')
    seams.pack_listing_hold = hold;
  return seams;
}

GeneratedContext build_context_on_large_stack(
    const std::function<GeneratedContext(const EmbeddedAssetTable&)>& build, const EmbeddedAssetTable& assets) {
  ContextJob job{&build, &assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  // pthread_create returns its error code instead of setting errno, hence the strerror of rc
  // below.
  const int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The job lives on this stack, so the thread must have ended before the result is read or this
  // function returns.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::fflush(stderr);
    ::_exit(101);
  }
  return std::move(*job.result);
}

int run_avno(const StartOptions& options) {
  // The first call takes out the current hook so that the new one can wrap it: a panic is logged
  // first, then passed to the earlier hook if there was one.
  auto previous = replace_panic_hook(nullptr);
  replace_panic_hook([previous](const PanicInfo& info) {
    log_panic(info);
    if (previous) previous(info);
  });
  log::write_backend_log("App", "Avno backend starting");
  // sodium_init gives 1 when it had already been run, so only a negative result is a failure.
  if (sodium_init() < 0) panic("the cryptography library could not start");
  // Chosen before the builder exists, so that a start without a display ends with no state or
  // plugin registered.
  auto transport = make_transport(options);
  if (!transport) {
    std::fprintf(stderr, "Avno: no display found. Start Avno on a desktop, or with --headless to answer JSON "
                         "lines on standard input and output.\n");
    log::write_backend_log("App", "no display found; not started");
    return 1;
  }

  shell::Builder builder;
  register_plugins(builder, options.args);
  // These states need no data folder. Those that do, for model files and notes, are registered by
  // setup_app, which also expects knowledge::State to be there already when the listing seam is
  // set.
  manage_or_panic(builder, std::make_shared<llm::State>());
  manage_or_panic(builder, std::make_shared<voice::State>());
  manage_or_panic(builder, std::make_shared<chat_db::ChatDbState>());
  manage_or_panic(builder, std::make_shared<knowledge::State>());
  manage_or_panic(builder, std::make_shared<conversation::State>());
  manage_or_panic(builder, std::make_shared<followup::State>());

  // Only stored here; the setup runs later, once the loop is ready. The seams are read now and
  // copied into the callback.
  builder.setup([seams = setup_seams(options)](shell::App& app) { return setup_app(app, seams); })
      .on_web_view_permission(answer_microphone_permission)
      .on_page_load(stop_voice_on_page_load)
      .on_window_event(stop_voice_on_window_destroyed)
      .on_window_event(drop_prepared_conversation_on_window_destroyed)
      .invoke_handler([test_commands = options.test_commands](shell::App& app, shell::Invocation& invocation) {
        // Test commands come first: when they return true, the ordinary table is not asked.
        return (test_commands && test_commands(app, invocation)) || dispatch_command(app, invocation);
      });

  // Static, so the table lasts until the process ends, whatever the context keeps of it.
  static const EmbeddedAssetTable assets = embedded_asset_table();
  auto context = build_context_on_large_stack(options.build_context, assets);
  // The first entry is a fixed name in place of argv[0], which options.args leaves out. The
  // configuration is moved into the build below, so it must be complete by then.
  context.config.command_line = {"avno"};
  for (const auto& arg : options.args) context.config.command_line.push_back(arg);
  context.config.call_body_limit = command_body_limit;

  auto app = builder.build(std::move(context.config), std::move(transport), shell::default_resource_dir());
  if (!app) {
    log::write_backend_log("App", "application build failed error=" + app.error());
    panic("building the application failed: " + app.error());
  }
  // Before the window keeps its storage there and the setup moves the log there. A refusal ends
  // the start as a failed setup does.
  if (auto folders = make_data_folders_private((*app)->paths()); !folders) panic("Failed to setup app: " + folders.error());
  return (*app)->run(handle_run_event);
}

// Does not return: the process ends here with the code of run_avno, or 101 after a panic.
void run_program(int argc, char** argv, StartOptions options) {
  // Before any thread runs, as it changes the environment.
  set_library_environment();
  // Folders 0700 and files 0600 from here on; programs started for the user get the user's umask.
  shell::make_written_files_private();
  // Flags are kept in args too, so the plugins and the command line see them as given.
  for (int i = 1; i < argc; ++i) {
    options.args.emplace_back(argv[i]);
    if (std::string_view(argv[i]) == "--headless") options.headless = true;
    if (std::string_view(argv[i]) == "--page-console") options.page_console = true;
  }
  set_thread_name("main");
  auto code = catch_panic([&] { return run_avno(options); });
  // _exit does not flush the stdio buffers, so output still held in them would be lost without
  // this.
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still run: end without static destructors.
  ::_exit(code ? *code : 101);
}

}  // namespace avno::desktop
