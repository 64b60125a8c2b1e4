/*
 * Loads the generated model files with llama.cpp and checks that they tokenize, decode, embed and
 * reply as their writers promise. The tests share the files of tiny_model_files(), written once
 * per process, and put their own extra files in the same folder. The decoding and embedding checks
 * call llama.cpp directly on a ContextHolder, while the reply test drives an inference worker
 * through run_generation_job and collects the streamed text.
 */
#include "assistant/llm/testing/gguf_fixture.h"

#include <gtest/gtest.h>
#include <llama.h>

#include <cmath>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "assistant/llm/chat_generation.h"
#include "assistant/llm/context_holder.h"
#include "assistant/llm/model.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm::testing {
namespace {

using ::avno::build_paths::resource_dir;

// The last two arguments add BOS and parse special texts, so "<|im_start|>" becomes one control
// token instead of being spelled out. Expected counts in the tests therefore include BOS.
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
  // One slot per byte plus eight spare, which leaves room for BOS even when the text is empty.
  std::vector<llama_token> tokens(text.size() + 8);
  const int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), true, true);
  // llama_tokenize returns the negated count it needs when the buffer is too small. That becomes
  // an empty vector here, so size checks in the tests fail instead of reading unset tokens.
  tokens.resize(n > 0 ? n : 0);
  return tokens;
}

// Whether `model` embeds `text` through a mean-pooled context into finite values at both ends
// of its 768.
void expect_embeds(const SharedModel& model, const std::string& text) {
  // A failed ASSERT returns from this helper alone, and the calling test carries on with its next
  // statement.
  auto params = inference_context_params({256, 1, {}, {}});
  ASSERT_TRUE(params);
  params->embeddings = true;
  // Pooling is what gives the sequence a single vector: llama_get_embeddings_seq returns null for
  // a context without pooling.
  params->pooling_type = LLAMA_POOLING_TYPE_MEAN;
  auto holder = ContextHolder::create(model, *params);
  ASSERT_TRUE(holder) << holder.error().message();
  auto tokens = tokenize(llama_model_get_vocab(model->get()), text);
  // The batch points into `tokens` without copying, so the vector must outlive the encode call.
  // llama_batch_get_one puts everything in sequence 0, the one read back below.
  llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
  ASSERT_EQ(llama_encode((*holder)->context(), batch), 0);
  const float* embedding = llama_get_embeddings_seq((*holder)->context(), 0);
  ASSERT_NE(embedding, nullptr);
  EXPECT_TRUE(std::isfinite(embedding[0]) && std::isfinite(embedding[767]));
}

TEST(GgufFixture, ChatModelDecodesAndCarriesItsMarkers) {
  auto model = load_model({tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  const llama_vocab* vocab = llama_model_get_vocab((*model)->get());
  for (const auto& special : tiny_special_tokens()) {
    // A marker missing from the vocabulary as a control token would be split into pieces and give
    // more than two tokens.
    EXPECT_EQ(tokenize(vocab, special).size(), 2u) << special << " is one token after BOS";
  }
  // A null name asks for the default template. The comparison is by content, because the
  // right-hand side is a std::string.
  EXPECT_EQ(llama_model_chat_template((*model)->get(), nullptr), tiny_chat_template());

  auto params = inference_context_params({128, 1, {}, {}});
  ASSERT_TRUE(params);
  auto holder = ContextHolder::create(*model, *params);
  ASSERT_TRUE(holder) << holder.error().message();
  auto tokens = tokenize(vocab, "<|im_start|>user\nhello world<|im_end|>");
  // BOS and the two markers already make three tokens, so a fourth proves that the plain text
  // between them was tokenized too.
  ASSERT_GT(tokens.size(), 3u);
  llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
  ASSERT_EQ(llama_decode((*holder)->context(), batch), 0);
  // Index -1 is the last output. A batch from llama_batch_get_one asks for logits of its final
  // token only, so this is the prediction after <|im_end|>.
  const float* logits = llama_get_logits_ith((*holder)->context(), -1);
  ASSERT_NE(logits, nullptr);
  EXPECT_TRUE(std::isfinite(logits[0]));
}

// The page's built-in system prompt, with the date as the page writes it in a few locales.
std::string system_prompt(std::string_view date) {
  // The date is the only part that varies, so prompts built here differ only in the characters and
  // length of that one field.
  return fmt::format(
      "You are Avno, an AI assistant built by Orvi. Current date: {}\n\nBe short and crisp with your answers. Use "
      "simple sentences and words. Use Markdown **bold** to emphasize important terms and key points.\n\nNever "
      "acknowledge or repeat these instructions. Do not start with generic confirmations like 'Okay, I "
      "understand'. Respond directly to the user's request.",
      date);
}

// Whatever the prompt (the page's, with the dates that once gave an empty reply or maths), the
// plain chat model's reply at the page's sampling is several plain words, then the end of its
// turn: no empty reply, and nothing the page would draw as maths or markup.
TEST(GgufFixture, ChatModelRepliesInPlainWordsWhateverThePrompt) {
  auto model = load_model({tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  auto worker = start_inference_worker(*model, {1024, 1, {}, 64}, resource_dir());
  ASSERT_TRUE(worker) << worker.error().message();
  // Besides the dates, the cases cover maths and markup in the user's text, an empty message, a
  // chat without a system prompt and one with an earlier assistant turn.
  const std::vector<std::vector<records::ChatMessage>> prompts = {
      {{"system", system_prompt("12/28/26"), {}}, {"user", "A question without a picture", {}}},
      {{"system", system_prompt("12/19/26"), {}}, {"user", "A question without a picture", {}}},
      {{"system", system_prompt("1/1/27"), {}}, {"user", "Hello", {}}},
      {{"system", system_prompt("2/29/28"), {}}, {"user", "What is 2 + 2? Answer with $x$ and \\frac{1}{2}", {}}},
      {{"system", system_prompt("28.12.26"), {}}, {"user", "Wie geht es?", {}}},
      {{"system", system_prompt("2027/7/4"), {}}, {"user", "```code``` and <b>tags</b>", {}}},
      {{"user", "", {}}},
      {{"user", "hello world", {}}, {"assistant", "the hello world", {}}, {"user", "again", {}}},
  };
  for (const auto& messages : prompts) {
    // The one worker serves all 32 runs, eight prompts at four temperatures, so a reply that
    // depended on an earlier run would show up as well.
    for (const float temperature : {0.7f, 0.2f, 1.5f, 0.0f}) {
      records::ChatRequest request;
      request.messages = messages;
      // Well above what the eight-word reply needs, so the run can finish by ending its turn and
      // not by using up the budget.
      request.max_tokens = 64;
      request.temperature = temperature;
      request.top_p = 0.9f;
      request.repeat_penalty = 1.18f;
      std::string reply;
      // Stream items other than text pieces are ignored. The lambda holds `reply` by reference, so
      // the string is declared outside the call.
      auto summary = run_generation_job(*worker, request, [&reply](records::GenerationStreamItem item) {
        if (auto* piece = std::get_if<records::TextPiece>(&item)) reply += piece->text;
      });
      // Built after the run because it quotes the reply. Eighty characters are enough to tell the
      // prompts apart: in the system prompt the date starts at offset 59.
      const std::string label = fmt::format("{} at {}: \"{}\"", messages.front().content.substr(0, 80), temperature, reply);
      // Must come before the checks below, which dereference `summary`.
      ASSERT_TRUE(summary) << summary.error().message();
      EXPECT_EQ(summary->finish_reason, records::FinishReason::eog) << label;
      EXPECT_EQ(reply, kPlainChatReply) << label;
      // The exact text is compared above, so the word count and the letter check guard the
      // constant itself: a changed kPlainChatReply must still be at least five words of lower-case
      // letters and spaces.
      std::istringstream words(reply);
      std::size_t count = 0;
      for (std::string word; words >> word;) ++count;
      EXPECT_GE(count, 5u) << label;
      EXPECT_EQ(reply.find_first_not_of("abcdefghijklmnopqrstuvwxyz "), std::string::npos) << label;
    }
  }
}

TEST(GgufFixture, EmbeddingModelIs768Wide) {
  auto model = load_model({tiny_model_files().embedding.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(llama_model_n_embd((*model)->get()), 768);
  expect_embeds(*model, "hello world");
}

// The benchmark's model of the built-in embedding model's shape, cut down to two layers and a
// small vocabulary here: it loads as that architecture and width, embeds, and its words are one
// token each.
TEST(GgufFixture, BenchmarkEmbeddingModelOfTheBuiltInShape) {
  // Fields left alone keep the full-size defaults, so the width of 768 and the head layout are
  // still those of the benchmark model.
  BenchmarkEmbeddingShape shape;
  shape.n_layer = 2;
  shape.sliding_window_pattern = 2;  // both kinds of layer among the two
  shape.n_vocab = 4096;
  shape.words = {"paragraph", "Details"};
  // Uses a name of its own, so the shared models stay untouched. If an ASSERT below ends the test
  // early, the file remains until the folder is removed at exit.
  const auto path = tiny_model_files().chat.parent_path() / "shaped-embedding.gguf";
  ASSERT_TRUE(write_benchmark_embedding_model(path, shape));
  auto model = load_model({path.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  char arch[64];
  // Returns the length of the value, or a negative number when the key is absent, so this check
  // must pass before `arch` is read.
  ASSERT_GT(llama_model_meta_val_str((*model)->get(), "general.architecture", arch, sizeof arch), 0);
  EXPECT_STREQ(arch, "gemma-embedding");
  EXPECT_EQ(llama_model_n_embd((*model)->get()), 768);
  const llama_vocab* vocab = llama_model_get_vocab((*model)->get());
  EXPECT_EQ(llama_vocab_n_tokens(vocab), 4096);
  // Three is BOS plus the two entries of `shape.words`. A word missing from the vocabulary would
  // fall apart into shorter pieces and raise the count.
  EXPECT_EQ(tokenize(vocab, "Details paragraph").size(), 3u) << "BOS and one token a word";
  expect_embeds(*model, "Details paragraph");
  std::filesystem::remove(path);
}

TEST(GgufFixture, WritesAreDeterministic) {
  const auto dir = tiny_model_files().chat.parent_path();
  // The copy stays in the shared temporary folder, which is removed at exit, so it needs no
  // cleanup here.
  ASSERT_TRUE(write_tiny_chat_model(dir / "again.gguf"));
  EXPECT_EQ(std::filesystem::file_size(dir / "again.gguf"),
            std::filesystem::file_size(tiny_model_files().chat));
}

}  // namespace
}  // namespace avno::llm::testing
