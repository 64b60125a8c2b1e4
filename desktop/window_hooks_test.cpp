/*
 * Checks that a window is granted the microphone only while it owns a live voice session. One app
 * with two windows is built over a transport that does no real work, and a single test drives the
 * shared voice state through creation, page loads and window events, asking for permission after
 * the steps. Each expectation builds on the state left by the steps before it, so their order
 * matters.
 */
#include "desktop/window_hooks.h"

#include <gtest/gtest.h>

#include "desktop/commands/voice/voice_session.h"

namespace avno::desktop {
namespace {

struct NullTransport : shell::Transport {
  std::vector<std::string> ops;
  void start(shell::App&) override {}
  std::expected<void, std::string> window_op(const std::string& label, shell::WindowOp op) override {
    ops.push_back(label + " " + std::string(shell::window_op_name(op)));
    return {};
  }
  void emit(std::string_view, std::string_view) override {}
};

TEST(WindowHooksTest, MicrophoneFollowsTheWindowsVoiceSession) {
  shell::Builder builder;
  auto voice_state = std::make_shared<voice::State>();
  // The app and the test hold the same State, so a session created directly on voice_state is what
  // the hooks find through app.
  builder.manage(voice_state);
  auto app = builder.build({"io.test", "T", "1", {{"main"}, {"other"}}}, std::make_unique<NullTransport>(), "/").value();
  using enum shell::PermissionAnswer;
  const auto mic = shell::PermissionKind::microphone;

  EXPECT_EQ(answer_microphone_permission(*app, "main", mic), deny);
  ASSERT_TRUE(voice::voice_create(*voice_state, "main").has_value());
  EXPECT_EQ(answer_microphone_permission(*app, "main", mic), allow);
  EXPECT_EQ(answer_microphone_permission(*app, "other", mic), deny);
  EXPECT_EQ(answer_microphone_permission(*app, "main", shell::PermissionKind::camera), default_handling);

  // Neither call may end the session: the first names a window that does not own it, the second
  // has the wrong phase.
  stop_voice_on_page_load(*app, "other", shell::PageLoadPhase::started);  // another window's page
  stop_voice_on_page_load(*app, "main", shell::PageLoadPhase::finished);
  EXPECT_EQ(answer_microphone_permission(*app, "main", mic), allow);
  stop_voice_on_page_load(*app, "main", shell::PageLoadPhase::started);
  EXPECT_EQ(answer_microphone_permission(*app, "main", mic), deny);
  EXPECT_FALSE(*voice_state->session.lock_ignoring_poison());  // a run that never started is dropped

  // A started run keeps its (cancelled) session until the run ends.
  ASSERT_TRUE(voice::voice_create(*voice_state, "main").has_value());
  (*voice_state->session.lock_ignoring_poison())->running = true;
  // Resizing leaves access in place and destruction withdraws it. The session object is still
  // there afterwards, so the denial comes from its cancelled state and not from its absence.
  stop_voice_on_window_destroyed(*app, "main", shell::WindowEvent::resized);
  EXPECT_EQ(answer_microphone_permission(*app, "main", mic), allow);
  stop_voice_on_window_destroyed(*app, "main", shell::WindowEvent::destroyed);
  EXPECT_EQ(answer_microphone_permission(*app, "main", mic), deny);
  EXPECT_TRUE(*voice_state->session.lock_ignoring_poison());
}

}  // namespace
}  // namespace avno::desktop
