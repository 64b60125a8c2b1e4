/*
 * Checks which flags a cancel reaches: none for an unknown id, one for a known id, and all
 * registered ones for 0.
 */
#include "assistant/llm/generation_jobs.h"

#include <gtest/gtest.h>

namespace avno::llm {
namespace {

TEST(GenerationJobs, CancelOneOrAll) {
  auto a = register_generation_job();
  auto b = register_generation_job();
  EXPECT_GT(a.id, 0);
  EXPECT_GT(b.id, a.id);

  cancel_generation_job(b.id + 1000);  // unknown id: nothing changes
  EXPECT_FALSE(a.cancel->load());
  EXPECT_FALSE(b.cancel->load());

  cancel_generation_job(a.id);
  EXPECT_TRUE(a.cancel->load());
  EXPECT_FALSE(b.cancel->load());

  // `b` leaves before the cancel of all and `c` joins, so the two flags show that only current
  // entries are touched.
  unregister_generation_job(b.id);
  auto c = register_generation_job();
  cancel_generation_job(0);
  EXPECT_TRUE(c.cancel->load());
  EXPECT_FALSE(b.cancel->load()) << "an unregistered job is out of reach";
  unregister_generation_job(a.id);
  unregister_generation_job(c.id);
}

}  // namespace
}  // namespace avno::llm
