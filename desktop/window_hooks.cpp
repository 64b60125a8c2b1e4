/*
 * Reacts to permission requests, page loads, window destruction and a second launch. The voice and
 * conversation hooks identify what to check or release by the window's name, so one window's
 * events leave the sessions of others alone. Each hook acts on a single kind or phase and ignores
 * the rest.
 */
#include "desktop/window_hooks.h"

#include "desktop/commands/conversation/preparation_checks.h"
#include "desktop/commands/voice/voice_session.h"
#include "desktop/generated_context.h"
#include "libs/log/backend_log.h"

namespace avno::desktop {

shell::PermissionAnswer answer_microphone_permission(shell::App& app, const std::string& window,
                                                     shell::PermissionKind kind) {
  if (kind != shell::PermissionKind::microphone) return shell::PermissionAnswer::default_handling;
  // The session is looked up at the moment of the request, so it must already be active when the
  // page asks for the microphone; otherwise the answer is deny.
  return voice::window_voice_session_active(app, window) ? shell::PermissionAnswer::allow
                                                         : shell::PermissionAnswer::deny;
}

void stop_voice_on_page_load(shell::App& app, const std::string& window, shell::PageLoadPhase phase) {
  // Acting on later phases too would end a session that the newly loaded page had just begun.
  if (phase == shell::PageLoadPhase::started) voice::discard_window_voice_session(app, window);
}

void stop_voice_on_window_destroyed(shell::App& app, const std::string& window, shell::WindowEvent event) {
  if (event == shell::WindowEvent::destroyed) voice::discard_window_voice_session(app, window);
}

void drop_prepared_conversation_on_window_destroyed(shell::App& app, const std::string& window,
                                                    shell::WindowEvent event) {
  if (event != shell::WindowEvent::destroyed) return;
  // With no conversation state registered in the app there is nothing to drop, and the hook does
  // nothing.
  if (auto state = app.states().try_state<conversation::State>()) conversation::drop_prepared_conversation(*state, window);
}

// The second launch's arguments and working directory are ignored.
void focus_existing_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  log::write_backend_log("App", "additional launch received; focusing existing window");
  auto window = app.get_webview_window(std::string(kMainWindow));
  if (!window) return;
  // Each step runs even if the one before failed; a failure is only logged. Focus comes last, once
  // the window has been shown and restored.
  if (auto r = window->show(); !r) log::write_backend_log("App", "failed to show existing window error=" + r.error());
  if (auto r = window->unminimize(); !r) log::write_backend_log("App", "failed to restore existing window error=" + r.error());
  if (auto r = window->set_focus(); !r) log::write_backend_log("App", "failed to focus existing window error=" + r.error());
}

}  // namespace avno::desktop
