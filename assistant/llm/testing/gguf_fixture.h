// Tiny random-weight GGUF models for tests: no model can be downloaded where tests run, so the
// engine's tests load these with the real llama.cpp.
//
// Both writers are deterministic for a given seed and thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace avno::llm::testing {

// The shape of a llama-architecture model.
struct TinyModelShape {
  uint32_t n_embd = 64;
  uint32_t n_layer = 2;
  uint32_t n_head = 4;
  uint32_t n_head_kv = 2;
  uint32_t n_ff = 128;
  uint32_t head_dim = 0;  // 0: n_embd / n_head
  uint32_t context_length = 256;
  uint32_t seed = 1234;
  // Distinct lower-case letters, or empty. When set, attention and feed-forward add nothing, so
  // each token alone decides the next: greedy decoding after a line feed writes this text and
  // then ends the turn. Lets tests get a known, finished reply from a random model.
  std::string scripted_reply;
  // Further links of the same kind, as vocabulary token texts ("<0x0A>", "<tool_call>", "s"):
  // after the first token greedy decoding prefers the second, by `scripted_weight` in the logits.
  // Each first token may appear once, here or in the reply.
  std::vector<std::pair<std::string, std::string>> scripted_links;
  float scripted_weight = 10.0f;
};

// The special texts the tiny vocabulary carries as single control tokens: turn, reasoning,
// channel and tool-call markers of the supported template families.
const std::vector<std::string>& tiny_special_tokens();

// The chat template written into "tokenizer.chat_template": "chatml", rendered by the built-in
// ChatML renderer.
const std::string& tiny_chat_template();

// Writes a llama-architecture chat model with a small SPM vocabulary (unknown, BOS, EOS, the
// special tokens above, 256 byte tokens and a few word pieces) and `chat_template` to `path`,
// replacing any file there. Fails with a text naming the step. Without a scripted reply or links,
// the model's reply, sampled or greedy and whatever the prompt, is kPlainChatReply and the end of
// turn: never empty, with no markup or maths for the page to draw.
std::expected<void, std::string> write_tiny_chat_model(
    const std::filesystem::path& path, const TinyModelShape& shape = {},
    const std::string& chat_template = tiny_chat_template());

// Writes the tiny chat model with the Qwen-family template whose reply opens one tool call after
// the line feed, likely but below certainty, and ends the turn after it; the call's tool name
// starts with `tool_initial` ('s': offered the to-do tools it calls `save_to_do`, with the
// one-letter title "d", 'l': `list_to_dos`). `chained`: after each call the reply goes on to the next, as many as the
// request allows.
std::expected<void, std::string> write_tool_call_chat_model(const std::filesystem::path& path, char tool_initial,
                                                            bool chained = false);

// Writes a two-layer bidirectional embedding model ("gemma-embedding" architecture, no KV cache,
// evaluated with llama_encode) 768 values wide, the built-in embedding model's source width, with
// the same vocabulary and no chat template.
std::expected<void, std::string> write_tiny_embedding_model(const std::filesystem::path& path);

// Writes a causal (decoder, "llama" architecture, with a KV cache) model of the same 768-value
// width and vocabulary, as an embedding model file of another architecture would be: pooled by
// the context, it must be evaluated with llama_decode.
std::expected<void, std::string> write_tiny_causal_embedding_model(const std::filesystem::path& path);

// Writes an encoder-decoder ("t5" architecture) model of one layer each with the same
// vocabulary, named "avno tiny encoder-decoder": a valid model file that cannot embed through a
// pooled context.
std::expected<void, std::string> write_tiny_encoder_decoder_model(
    const std::filesystem::path& path);

// The shape of a CLIP vision projector ("mlp" projection) for the tiny chat model: 32-pixel
// images in 8-pixel patches give 16 image tokens, projected to the chat model's 64 values.
struct TinyProjectorShape {
  uint32_t width = 32;
  uint32_t n_head = 2;
  uint32_t n_layer = 2;
  uint32_t n_ff = 64;
  uint32_t image_size = 32;
  uint32_t patch_size = 8;
  uint32_t projection_dim = 64;  // the chat model's n_embd
  uint32_t seed = 99;
};

// Writes a multimodal projector ("mmproj") file for the tiny chat model.
std::expected<void, std::string> write_tiny_projector(const std::filesystem::path& path,
                                                      const TinyProjectorShape& shape = {});

// The benchmark's chat model: about 0.8 billion parameters with random weights, matrices in Q4_0,
// the same architecture, vocabulary (padded with word pieces to `n_vocab`) and ChatML template as
// the tiny chat model. Written to a temporary name and renamed, so a file at `path` is complete.
struct BenchmarkModelShape {
  uint32_t n_embd = 2048;
  uint32_t n_layer = 14;
  uint32_t n_head = 16;
  uint32_t n_head_kv = 8;
  uint32_t n_ff = 5632;
  uint32_t n_vocab = 32000;
  uint32_t context_length = 4096;
  uint32_t seed = 2024;
};
std::expected<void, std::string> write_benchmark_chat_model(const std::filesystem::path& path,
                                                            const BenchmarkModelShape& shape = {});

// The benchmark's embedding model: the shape of the built-in embedding model (the bidirectional
// "gemma-embedding" architecture, 768 values wide, 24 layers of 3 query heads and 1 key-value
// head of 256 values, feed-forward 1152, 2048 positions, 262144 tokens, matrices in Q8_0) with
// random weights. The vocabulary is the tiny one padded to `n_vocab`, starting with `words` and
// their prefixes, so that text made of those words takes about one token a word, as with the
// real vocabulary. Written to a temporary name and renamed.
struct BenchmarkEmbeddingShape {
  uint32_t n_embd = 768;
  uint32_t n_layer = 24;
  uint32_t n_head = 3;
  uint32_t n_head_kv = 1;
  uint32_t head_dim = 256;
  uint32_t n_ff = 1152;
  uint32_t n_vocab = 262144;
  uint32_t context_length = 2048;
  uint32_t sliding_window_pattern = 6;  // five local layers to one global
  uint32_t seed = 300;
  std::vector<std::string> words;
};
std::expected<void, std::string> write_benchmark_embedding_model(const std::filesystem::path& path,
                                                                 const BenchmarkEmbeddingShape& shape = {});

// The two tiny models written once per process into a fresh temporary folder (removed at exit).
// A failed write is a programming fault (panic). Thread-safe.
struct TinyModelFiles {
  std::filesystem::path chat;
  std::filesystem::path embedding;
  std::filesystem::path scripted_chat;  // the chat shape answering kScriptedReply
  // Open one tool call after the line feed, likely but below certainty, and end the turn after
  // it. Their tool names start with "s" and "l": offered the to-do tools they call `save_to_do`
  // (with a title of its own) and `list_to_dos`.
  std::filesystem::path tool_call_chat;
  std::filesystem::path list_call_chat;
  std::filesystem::path projector;  // for the chat model
};

inline constexpr const char* kScriptedReply = "noted";
inline constexpr const char* kPlainChatReply = " hello world the user is a you assistant";
const TinyModelFiles& tiny_model_files();

}  // namespace avno::llm::testing
