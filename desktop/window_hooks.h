// The hooks that tie voice sessions and prepared conversations to their windows, and the second-launch callback.
// All run on the event-loop thread.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace avno::desktop {

// The microphone is allowed exactly while the window has an active voice session; other kinds
// get the web view's default handling.
shell::PermissionAnswer answer_microphone_permission(shell::App& app, const std::string& window,
                                                     shell::PermissionKind kind);
// A page load that starts discards the window's voice session.
void stop_voice_on_page_load(shell::App& app, const std::string& window, shell::PageLoadPhase phase);
// A destroyed window discards its voice session.
void stop_voice_on_window_destroyed(shell::App& app, const std::string& window, shell::WindowEvent event);
// A destroyed window's prepared conversation is dropped.
void drop_prepared_conversation_on_window_destroyed(shell::App& app, const std::string& window,
                                                    shell::WindowEvent event);
// A second launch brings the window "main" forward.
void focus_existing_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace avno::desktop
