// Image input end to end: the fixture projector, a generated PNG and the tiny chat model.
#include "assistant/llm/chat_generation.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <utility>

#include "assistant/llm/projector.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/llm/testing/png_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

class ImageGenerationTest : public ::testing::Test {
 protected:
  // Set up once for the suite, but from SetUp(): a failure then fails the test that met it,
  // where one inside SetUpTestSuite would be reported as every test of the suite skipped.
  static void set_up_shared() {
    std::string pattern = (std::filesystem::temp_directory_path() / "avno-image-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = new std::filesystem::path(pattern);
    ASSERT_TRUE(testing::write_tiny_png(*folder_ / "picture.png"));
    auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
    ASSERT_TRUE(model) << model.error().message();
    model_ = new SharedModel(*model);
    auto worker = start_inference_worker(*model, {256, 1, {}, 64}, resource_dir());
    ASSERT_TRUE(worker) << worker.error().message();
    worker_ = new SharedWorker(*worker);
  }
  static void TearDownTestSuite() {
    delete worker_;
    delete model_;
    if (folder_) std::filesystem::remove_all(*folder_);
    delete folder_;
  }
  void SetUp() override {
    if (!std::exchange(shared_attempted_, true)) set_up_shared();
    ASSERT_TRUE(worker_ != nullptr) << "the suite's shared set-up failed (see the first test's failure)";
  }
  static inline bool shared_attempted_ = false;

  static records::ChatRequest image_request(std::vector<std::string> images) {
    records::ChatRequest r;
    r.messages = {{"user", "what is this", {}}};
    r.image_paths = std::move(images);
    r.mmproj_path = testing::tiny_model_files().projector.string();
    r.max_tokens = 4;
    r.temperature = 0.0f;
    return r;
  }

  static std::expected<records::GenerationSummary, GenerationError> run(
      records::ChatRequest request, std::string* text = nullptr) {
    return run_generation_job(*worker_, std::move(request),
                              [text](records::GenerationStreamItem item) {
                                auto* piece = std::get_if<records::TextPiece>(&item);
                                if (piece && text) *text += piece->text;
                              });
  }

  // Sequence 0's key-value state in the worker's context, as the last run left it.
  static std::vector<uint8_t> context_state() {
    auto state = submit_worker_job<std::vector<uint8_t>>(
        **worker_, [](WorkerState& s) -> std::expected<std::vector<uint8_t>, GenerationError> {
          std::lock_guard lock(s.generation_lock);
          llama_context* context = s.context->context();
          std::vector<uint8_t> bytes(llama_state_seq_get_size(context, 0));
          bytes.resize(llama_state_seq_get_data(context, bytes.data(), bytes.size(), 0));
          return bytes;
        });
    return state ? std::move(*state) : std::vector<uint8_t>{};
  }

  static std::filesystem::path* folder_;
  static SharedModel* model_;
  static SharedWorker* worker_;
};
std::filesystem::path* ImageGenerationTest::folder_ = nullptr;
SharedModel* ImageGenerationTest::model_ = nullptr;
SharedWorker* ImageGenerationTest::worker_ = nullptr;

TEST_F(ImageGenerationTest, OnePictureIsEvaluatedAndTheModelAnswers) {
  auto with_image = run(image_request({(*folder_ / "picture.png").string()}));
  ASSERT_TRUE(with_image) << with_image.error().message();
  ASSERT_TRUE(with_image->prompt_tokens);
  // The text prompt alone is far shorter: the 16 image tokens are counted as prompt tokens.
  records::ChatRequest text_only = image_request({});
  text_only.image_paths.reset();
  text_only.messages[0].content += "\n<__media__>";
  auto plain = run(text_only);
  ASSERT_TRUE(plain) << plain.error().message();
  // The marker's one token gives way to the picture's 16.
  EXPECT_EQ(*with_image->prompt_tokens, *plain->prompt_tokens - 1 + 16);
  EXPECT_EQ(with_image->generated_tokens, 4);
  EXPECT_EQ(with_image->finish_reason, records::FinishReason::output_limit);
  EXPECT_FALSE(with_image->tools);
}

// The fixture model's reply is the same whatever the prompt, so what the picture made is read
// from the context itself: the key-value state of the prompt, the picture's positions among them.
TEST_F(ImageGenerationTest, TheCachedProjectorEvaluatesThePictureAsTheFirstLoadDid) {
  const std::string picture = (*folder_ / "picture.png").string();
  // The first run below loads the projector, whatever ran on the worker before.
  ASSERT_TRUE(submit_worker_job<bool>(**worker_, [](WorkerState& s) -> std::expected<bool, GenerationError> {
    std::lock_guard lock(s.projectors.lock);
    s.projectors.entry.reset();
    return true;
  }));
  std::string first_reply, cached_reply;
  ASSERT_TRUE(run(image_request({picture}), &first_reply));
  const std::vector<uint8_t> first = context_state();
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(run(image_request({picture}), &cached_reply));
  EXPECT_TRUE(context_state() == first) << "the cached projector evaluated the picture differently";
  EXPECT_EQ(cached_reply, first_reply);
  // Another picture leaves another state, so the comparison sees the picture.
  const auto other = *folder_ / "other.png";
  ASSERT_TRUE(testing::write_tiny_png(other, 48, 64));
  ASSERT_TRUE(run(image_request({other.string()})));
  EXPECT_FALSE(context_state() == first);
}

TEST_F(ImageGenerationTest, OnlyReadableRegularFilesAreOpened) {
  const auto fifo = *folder_ / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto not_an_image = *folder_ / "notes.png";
  { std::ofstream(not_an_image) << "plain text"; }
  struct Case {
    std::string path;
    GenerationError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/a.png", GenerationError::Kind::not_found, "Image file not found at /nonexistent/a.png"},
      {folder_->string(), GenerationError::Kind::not_found, "Image file not found at " + folder_->string()},
      // A pipe would block any reader: it is refused before anything is read.
      {fifo.string(), GenerationError::Kind::not_found, "Image file not found at " + fifo.string()},
      {"/dev/zero", GenerationError::Kind::not_found, "Image file not found at /dev/zero"},
      {not_an_image.string(), GenerationError::Kind::llm, "Failed to load image: "},
  };
  for (const auto& c : cases) {
    auto got = run(image_request({c.path}));
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().kind(), c.kind) << c.path << ": " << got.error().message();
    EXPECT_TRUE(got.error().message().starts_with(c.text)) << got.error().message();
  }
  // The worker is still usable.
  EXPECT_TRUE(run(image_request({(*folder_ / "picture.png").string()})));
}

TEST_F(ImageGenerationTest, TheProjectorCacheKeepsOneEntryPerPathAndMarker) {
  ProjectorCache cache;
  const std::string path = testing::tiny_model_files().projector.string();
  const llama_model* model = (*model_)->get();
  auto first = multimodal_context(cache, model, path, "<__media__>");
  ASSERT_TRUE(first) << first.error().message();
  auto again = multimodal_context(cache, model, path, "<__media__>");
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());
  auto other = multimodal_context(cache, model, path, "<image>");
  ASSERT_TRUE(other);
  EXPECT_NE(other->get(), first->get());
  EXPECT_EQ(cache.entry->marker, "<image>");
  // A failed load leaves the good entry in place.
  auto failed = multimodal_context(cache, model, testing::tiny_model_files().chat.string(), "<image>");
  ASSERT_FALSE(failed);
  EXPECT_EQ(cache.entry->context.get(), other->get());
}

}  // namespace
}  // namespace avno::llm
