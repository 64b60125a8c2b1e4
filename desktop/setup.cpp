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

// Folders and files an older run left with the default modes (0755, 0644) become the user's
// alone: the folder `fd` holds first, so that nobody else can swap what is in it meanwhile, then
// what is in it. Links are not followed, and what belongs to someone else is left as it is.
void make_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return;
  for (const auto& name : shell::folder_entry_names(fd)) {
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      ::fchmodat(fd, name.c_str(), st.st_mode & 0700, 0);
    } else if (S_ISDIR(st.st_mode)) {
      const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) continue;
      make_private(inner);
      ::close(inner);
    }
  }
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
  // The local data folder too: voice graphs, the web view's cache, documents without a runtime folder.
  auto local = app.paths().app_local_data_dir();
  // Folders another user can swap or write into would hand them the chats' files, the lock and
  // the decrypted documents: the program does not start on them. They are judged before anything
  // in them is touched.
  for (const auto& [folder, what] : {std::pair{data_dir, "data folder"}, std::pair{local, "local data folder"}}) {
    if (!folder) continue;
    auto opened = shell::open_base_to_make_private(*folder);
    if (opened) {
      make_private(*opened);
      ::close(*opened);
    }
    auto why = opened ? shell::private_base_refusal(*folder) : std::optional(opened.error());
    if (why) {
      const std::string text = std::string("the ") + what + " " + folder->string() + " is not a private folder of this user: " + *why;
      log::write_backend_log("App", text);
      return std::unexpected(text);
    }
  }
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
