/*
 * Starts a worker from a tiny fixture model, then checks the refusals for an outdated epoch and
 * for a missing model file.
 */
#include "desktop/commands/notes/notes_embedding_worker.h"

#include <gtest/gtest.h>

#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::desktop::notes {
namespace {

using ::avno::build_paths::resource_dir;

TEST(NotesEmbeddingWorker, StartsOnlyForTheCurrentEpoch) {
  const auto& model = ::avno::llm::testing::tiny_model_files().embedding;
  std::atomic<std::uint64_t> epoch{3};
  auto worker = start_notes_embedding_worker(model, epoch, 3, resource_dir());
  ASSERT_TRUE(worker) << worker.error().message;
  EXPECT_NE(*worker, nullptr);
  // The epoch holds 3 but 2 is expected, so the model loads and is then refused.
  EXPECT_EQ(start_notes_embedding_worker(model, epoch, 2, resource_dir()).error(),
            (CommandError{"Notes indexing cancelled", "cancelled"}));
  // The epoch matches here, so the failure comes from the load and carries the engine's code.
  auto missing = start_notes_embedding_worker("/nonexistent/model.gguf", epoch, 3, resource_dir());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().name, "llm");
  EXPECT_GE(notes_embedding_threads(), 1);
}

}  // namespace
}  // namespace avno::desktop::notes
