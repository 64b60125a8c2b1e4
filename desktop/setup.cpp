#include "desktop/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/assets/asset_store.h"
#include "desktop/commands/chat_db/chat_db_state.h"
#include "desktop/commands/knowledge/knowledge_state.h"
#include "desktop/commands/llm/llm_state.h"
#include "desktop/commands/notes/notes_state.h"
#include "desktop/commands/voice/voice_session.h"
#include "desktop/generated_context.h"
#include "desktop/inference_images.h"
#include "libs/log/backend_log.h"
#include "shell/paths.h"

namespace avno::desktop {
namespace {

// Why the folder `what` at `folder` cannot be used, in the person's words.
std::string folder_refusal(const std::string& what, const std::filesystem::path& folder, const shell::BaseRefusal& refusal) {
  const std::string named = "the " + what + " " + folder.string();
  const auto& gone = refusal.link_to_nothing;
  if (!gone) return named + " is not a private folder of this user: " + refusal.why;
  const std::string through = gone->link == folder ? " is a link to " : " is reached through " + gone->link.string() + ", a link to ";
  return named + through + gone->target.string() + ", which is not there. If it is on a disk, mount the disk and start Avno again; " +
         "for a new, empty " + what + " there, make it first (mkdir -p " + shell::shell_word(gone->folder) + ")";
}

// Returns once a writer has opened the pipe at `path` and closed it again.
void wait_for_pipe_writer(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (char byte = 0;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(fd);
}

}  // namespace

std::expected<void, std::string> make_data_folders_private(const shell::PathService& paths) {
  // The local data folder too: voice graphs, the web view's cache, documents without a runtime
  // folder. Folders another user can swap or write into would hand them the chats' files, the lock
  // and the decrypted documents: the program does not start on them.
  for (const auto& [folder, what] : {std::pair{paths.app_data_dir(), "data folder"}, std::pair{paths.app_local_data_dir(), "local data folder"}}) {
    if (!folder) continue;
    auto opened = shell::open_base_to_make_private(*folder);
    if (opened) {
      shell::make_private_within(*opened);
      ::close(*opened);
    }
    std::optional<shell::BaseRefusal> refused;
    if (!opened) {
      refused = opened.error();
    } else if (auto why = shell::private_base_refusal(*folder)) {
      refused = shell::BaseRefusal{*why, std::nullopt};
    }
    if (refused) {
      const std::string text = folder_refusal(what, *folder, *refused);
      log::write_backend_log("App", text);
      return std::unexpected(text);
    }
  }
  return {};
}

void init_backend_logging(shell::App& app) {
  auto data_dir = app.paths().app_data_dir();
  const auto path = data_dir ? *data_dir / "backend.log" : log::default_log_path();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  log::set_log_path(path);
  log::install_library_logger();
  log::write_backend_log("App", "backend logging initialized path=" + log::log_path().string());
  if (log::remove_earlier_early_log()) log::write_backend_log("App", "removed the early log of earlier versions");
}

std::expected<void, std::string> setup_app(shell::App& app, const SetupSeams& seams) {
  init_backend_logging(app);
  log::write_backend_log("App", "setup started");

  auto data_dir = app.paths().app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  // Documents opened in another program and images copied for the model by an earlier run that
  // did not end cleanly (earlier versions kept the images in the data folder).
  remove_legacy_inference_images(*data_dir);
  shell::clear_private_temp_dir(app.paths());
  app.states().manage(std::shared_ptr<model::State>(model::asset_store_paths(*data_dir)));
  if (seams.pack_listing_hold) {
    *app.states().state<knowledge::State>()->listing_hold.lock_ignoring_poison() =
        [pipe = *seams.pack_listing_hold] { wait_for_pipe_writer(pipe); };
  }

  data_dir = app.paths().app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  bool notes_available = false;
  if (auto notes = notes::open_notes_storage(*data_dir); notes) {
    if (seams.notes_quiet_period_ms) (*notes)->quiet_period_ms = *seams.notes_quiet_period_ms;
    app.states().manage(*notes);
    notes_available = true;
  } else {
    log::write_backend_log("Notes", "initialization failed; Notes disabled error=" + notes.error().message);
  }

  if (auto window = app.get_webview_window(std::string(kMainWindow)); window) {
    if (auto shown = window->show(); !shown) {
      log::write_backend_log("App", "failed to show main window error=" + shown.error());
      return std::unexpected(shown.error());
    }
  }
  if (notes_available) notes::start_notes_watcher(app);
  log::write_backend_log("App", "setup complete");
  return {};
}

void cleanup_for_exit(shell::App& app) {
  log::write_backend_log("App", "cleanup_for_exit start");
  voice::discard_window_voice_session(app, std::nullopt);
  llm::clear_llm_state_on_exit(app);
  knowledge::clear_knowledge_state_on_exit(app);
  notes::shutdown_notes(app);
  chat_db::clear_chat_db_state(app);
  shell::clear_private_temp_dir(app.paths());
  log::write_backend_log("App", "cleanup_for_exit complete");
}

}  // namespace avno::desktop
