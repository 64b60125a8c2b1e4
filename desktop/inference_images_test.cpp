#include "desktop/inference_images.h"

#include <unistd.h>

#include <fstream>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "shell/runtime.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A generation that waits for the model's permit (resuming on the task pool), then reports
// whether its copy is there while it runs, and ends with a value or by a panic.
shell::Task<bool> generation(std::shared_ptr<shell::Semaphore> permit, fs::path copy, bool fails) {
  auto held = co_await permit->acquire_async();
  const bool present = fs::exists(copy);
  if (fails) throw std::runtime_error("the model stopped");
  co_return present;
}

// A generation's copies are there while it runs and gone before its outcome goes on (the
// answer is sent from `done`), however it ends; a named file outside the folder stays.
TEST(InferenceCopiesTest, CopiesLastWhileTheirGenerationRunsAndGoBeforeItsOutcome) {
  const fs::path dir = fs::temp_directory_path() / ("avno-copies-" + std::to_string(::getpid()));
  const fs::path folder = dir / "avno_llmchat_inference_images";
  const fs::path copy = folder / "a.jpg";
  const fs::path outside = dir / "outside.jpg";
  for (const bool fails : {false, true}) {
    fs::remove_all(dir);
    fs::create_directories(folder);
    std::ofstream(copy) << "decrypted photo";
    std::ofstream(outside) << "someone else's photo";
    auto permit = std::make_shared<shell::Semaphore>();
    auto holder = std::make_optional(permit->acquire());
    auto copies = std::make_unique<InferenceCopiesRelease>(std::vector<fs::path>{folder},
                                                           std::vector<std::string>{copy.string(), outside.string()});
    struct Seen {
      bool ran_with_copy = false;
      bool failed = false;
      bool copy_at_outcome = true;
    };
    auto seen = std::make_shared<std::promise<Seen>>();
    auto outcome = seen->get_future();
    shell::start<bool>(release_copies_after(std::move(copies), generation(permit, copy, fails)),
                       [seen, copy](shell::TaskOutcome<bool> ended) {
                         seen->set_value({ended.has_value() && *ended, !ended.has_value(), fs::exists(copy)});
                       });
    EXPECT_TRUE(fs::exists(copy)) << "the copy went while its generation waited";
    holder.reset();
    ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
    const Seen s = outcome.get();
    EXPECT_EQ(s.ran_with_copy, !fails) << "fails=" << fails;
    EXPECT_EQ(s.failed, fails);
    EXPECT_FALSE(s.copy_at_outcome) << "the copy outlived the outcome, fails=" << fails;
    EXPECT_TRUE(fs::exists(outside));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace avno::desktop
