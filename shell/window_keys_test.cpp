// Which key presses reload the window's page: F5 and Ctrl+R as a browser has them, also with
// Num Lock or Caps Lock on (as on many desktops), and no other combination.
#include <gtest/gtest.h>

#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {

TEST(WindowKeysTest, F5AndCtrlRReload) {
  constexpr auto none = static_cast<GdkModifierType>(0);
  const auto with = [](auto... modifiers) {
    return static_cast<GdkModifierType>((0 | ... | modifiers));
  };
  struct Case {
    const char* what;
    guint keyval;
    GdkModifierType state;
    bool reloads;
  };
  const Case cases[] = {
      {"F5", GDK_KEY_F5, none, true},
      {"F5 with Num Lock on", GDK_KEY_F5, with(GDK_MOD2_MASK), true},
      {"Ctrl+R", GDK_KEY_r, with(GDK_CONTROL_MASK), true},
      {"Ctrl+R with Caps Lock on", GDK_KEY_R, with(GDK_CONTROL_MASK, GDK_LOCK_MASK), true},
      {"Ctrl+R with Num Lock on", GDK_KEY_r, with(GDK_CONTROL_MASK, GDK_MOD2_MASK), true},
      {"R alone", GDK_KEY_r, none, false},
      {"Ctrl+Shift+R", GDK_KEY_R, with(GDK_CONTROL_MASK, GDK_SHIFT_MASK), false},
      {"Alt+R", GDK_KEY_r, with(GDK_MOD1_MASK), false},
      {"Ctrl+Alt+R", GDK_KEY_r, with(GDK_CONTROL_MASK, GDK_MOD1_MASK), false},
      {"Shift+F5", GDK_KEY_F5, with(GDK_SHIFT_MASK), false},
      {"Ctrl+T", GDK_KEY_t, with(GDK_CONTROL_MASK), false},
      {"F6", GDK_KEY_F6, none, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_reload_key(c.keyval, c.state), c.reloads) << c.what;
}

}  // namespace
}  // namespace avno::shell
