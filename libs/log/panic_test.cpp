/*
 * Checks that failures are reported once and turned into text, that thread names are per thread,
 * and that a fatal thread root ends the process.
 */
#include "libs/log/panic.h"

#include <thread>

#include <gtest/gtest.h>

namespace avno {
namespace {

TEST(PanicTest, CatchPanicTurnsEveryPayloadIntoText) {
  std::vector<PanicInfo> seen;
  auto previous = replace_panic_hook([&](const PanicInfo& info) { seen.push_back(info); });

  auto from_panic = catch_panic([]() -> int { panic("bad state 7"); });
  auto from_exception = catch_panic([]() -> int { throw std::runtime_error("boom"); });
  auto from_other = catch_panic([]() -> int { throw 42; });
  auto fine = catch_panic([] { return 5; });
  // The recording hook refers to the local `seen`, so the previous hook must be back before this
  // function returns.
  replace_panic_hook(previous);

  EXPECT_EQ(from_panic.error(), "bad state 7");
  EXPECT_EQ(from_exception.error(), "boom");
  EXPECT_EQ(from_other.error(), "non-string panic payload");
  EXPECT_EQ(fine.value(), 5);
  ASSERT_EQ(seen.size(), 3u);  // once per panic, whether or not it came through panic()
  EXPECT_TRUE(seen[0].location.find("panic_test.cpp:") != std::string::npos);
  EXPECT_EQ(seen[2].message, "non-string panic payload");
}

TEST(PanicTest, ThreadNamesDefaultToUnnamed) {
  std::string name;
  // Fresh threads start with the default name whatever the main thread is called, and join orders
  // the write to `name` before the read.
  std::thread([&] { name = thread_name(); }).join();
  EXPECT_EQ(name, "unnamed");
  std::thread([&] {
    set_thread_name("worker");
    name = thread_name();
  }).join();
  EXPECT_EQ(name, "worker");
}

TEST(PanicTest, FatalThreadRootExitsWith101) {
  EXPECT_EXIT(run_thread_root("main", true, [] { panic("fatal"); }), ::testing::ExitedWithCode(101),
              "fatal");
}

}  // namespace
}  // namespace avno
