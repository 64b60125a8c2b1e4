// A small file system of a test's own, for what a full disk does: a tmpfs mounted on a folder of
// the test, with the right to mount or inside a user and mount namespace of the test's own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace avno::assets::testing {

// Mounts a tmpfs of `size` (such as "256k") on `folder` and sets `mounted`. Without the right to
// mount, the current test runs again inside a user and mount namespace of its own, where it may;
// `mounted` stays false and the caller returns, the inner run's verdict being this one's. Skips
// when neither is possible. The caller unmounts with `unmount_small_filesystem`.
inline void mount_small_filesystem(const std::filesystem::path& folder, const std::string& size, bool& mounted) {
  mounted = false;
  std::filesystem::create_directories(folder);
  const std::string mount = "mount -t tmpfs -o size=" + size + " tmpfs '" + folder.string() + "' 2>/dev/null";
  if (std::system(mount.c_str()) == 0) {
    mounted = true;
    return;
  }
  if (std::getenv("AVNO_IN_MOUNT_NAMESPACE")) FAIL() << "cannot mount a tmpfs in a namespace of its own";
  if (std::system("unshare --user --map-root-user --mount true 2>/dev/null") != 0)
    GTEST_SKIP() << "neither the right to mount nor user namespaces here";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string inner = "AVNO_IN_MOUNT_NAMESPACE=1 unshare --user --map-root-user --mount '" + self +
                            "' --gtest_filter=" + test->test_suite_name() + "." + test->name() + " 2>&1";
  std::string output;
  FILE* run_inner = ::popen(inner.c_str(), "r");
  ASSERT_NE(run_inner, nullptr);
  for (char buffer[4096]; std::fgets(buffer, sizeof buffer, run_inner);) output += buffer;
  ASSERT_EQ(::pclose(run_inner), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

inline void unmount_small_filesystem(const std::filesystem::path& folder) {
  (void)std::system(("umount '" + folder.string() + "'").c_str());
}

}  // namespace avno::assets::testing
