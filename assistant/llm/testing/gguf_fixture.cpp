/*
 * Builds GGUF model files on disk for tests and benchmarks: chat, embedding and encoder-decoder
 * models and an image projector, with weights that are random, constant or planted so that the
 * reply is known beforehand. The text models start from one vocabulary whose order fixes the token
 * ids, and the metadata and the planted weights both rely on those ids. Metadata goes into a gguf
 * context, while tensor data lives in a ggml context that the gguf one points into, so the ggml
 * context must stay alive until the file is written. Writers report failure as a string in
 * std::expected; the shared set of files at the end panics instead, since its callers get a plain
 * reference.
 */
#include "assistant/llm/testing/gguf_fixture.h"

#include <fmt/format.h>
#include <ggml.h>
#include <gguf.h>

#include "libs/build_paths/build_paths.h"
#include "libs/log/panic.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>

namespace avno::llm::testing {
namespace {

// Token types of the SPM vocabulary (llama.cpp's numbering).
constexpr int32_t kTypeNormal = 1;
constexpr int32_t kTypeUnknown = 2;
constexpr int32_t kTypeControl = 3;
constexpr int32_t kTypeByte = 6;

// A causal chat architecture with a KV cache, and a bidirectional embedding architecture without
// one (evaluated with llama_encode, as the built-in embedding model is).
constexpr std::string_view kChatArch = "llama";
// Besides naming the architecture, this value is what write_model and write_metadata compare
// against: it adds the extra norm tensors, leaves out output.weight and sets the sliding window
// keys.
constexpr std::string_view kEmbeddingArch = "gemma-embedding";

// SentencePiece's word-start mark.
constexpr std::string_view kWordMark = "\xE2\x96\x81";
// kPlainChatReply's words, word pieces of the vocabulary.
constexpr const char* kPlainReply[] = {"hello", "world", "the", "user", "is", "a", "you", "assistant"};
// The value the plain chat model gives every token in its constant place, and how far that and
// each word's own place move the logits: after the output norm each is several times the other
// values, so the gaps are tens of logits.
constexpr float kPlainConstant = 0.5f;
constexpr float kPlainWeight = 40.0f;

// A piece's place here sets both its token id and its score: the first gets -1, the next -2 and so
// on. The single letters are looked up one by one by script_reply, and the marked words must
// include those of kPlainReply, or the plain chat model can't be written. The mark and the word
// are separate literals because a hex escape swallows the hex digits that follow it, so "\x81"
// joined to "a" would be read as one escape.
const std::vector<std::string> kWordPieces = {"\xE2\x96\x81",
                                              "\xE2\x96\x81"
                                              "the",
                                              "\xE2\x96\x81"
                                              "hello",
                                              "\xE2\x96\x81"
                                              "world",
                                              "\xE2\x96\x81"
                                              "a",
                                              "\xE2\x96\x81"
                                              "is",
                                              "\xE2\x96\x81"
                                              "you",
                                              "\xE2\x96\x81"
                                              "user",
                                              "\xE2\x96\x81"
                                              "assistant",
                                              "er",
                                              "in",
                                              "on",
                                              "an",
                                              "th",
                                              "he",
                                              "re",
                                              "at",
                                              "en",
                                              "a",
                                              "b",
                                              "c",
                                              "d",
                                              "e",
                                              "f",
                                              "g",
                                              "h",
                                              "i",
                                              "j",
                                              "k",
                                              "l",
                                              "m",
                                              "n",
                                              "o",
                                              "p",
                                              "q",
                                              "r",
                                              "s",
                                              "t",
                                              "u",
                                              "v",
                                              "w",
                                              "x",
                                              "y",
                                              "z"};

// Three parallel arrays indexed by token id, so an entry has to be added to all three at once.
// eot_id is the id of the end of turn, or -1 until it is found.
struct Vocabulary {
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<int32_t> types;
  int32_t eot_id = -1;
};

// Ids follow the order of the calls below: 0 to 2 for the basic tokens, 3 to 18 for the special
// ones, 19 to 274 for the bytes, and the word pieces from 275. The byte token of the line feed is
// therefore 19 + 10 = 29.
Vocabulary build_vocabulary() {
  Vocabulary v;
  auto add = [&v](std::string text, float score, int32_t type) {
    v.tokens.push_back(std::move(text));
    v.scores.push_back(score);
    v.types.push_back(type);
  };
  // These three must come first and in this order, because write_metadata names ids 0, 1 and 2 as
  // unknown, start and end of sequence.
  add("<unk>", 0.0f, kTypeUnknown);
  add("<s>", 0.0f, kTypeControl);
  add("</s>", 0.0f, kTypeControl);
  for (const auto& special : tiny_special_tokens()) {
    // Taken before the token is added, when the size of the list is still the id that the token is
    // about to get.
    if (special == "<|im_end|>") v.eot_id = static_cast<int32_t>(v.tokens.size());
    add(special, 0.0f, kTypeControl);
  }
  // One token per byte value lets any text be tokenised even where no piece matches. The spelling,
  // two upper-case hex digits, is the one by which the reply scripts look tokens up, such as
  // "<0x0A>" for the line feed.
  for (int b = 0; b < 256; ++b) add(fmt::format("<0x{:02X}>", b), 0.0f, kTypeByte);
  float score = -1.0f;
  for (const auto& piece : kWordPieces) add(piece, score--, kTypeNormal);
  return v;
}

// A head_dim of 0 means an even split of the embedding: 768 over 4 heads gives 192. n_head must
// not be 0 in that case, which write_model checks before it gets here.
uint32_t head_dim(const TinyModelShape& s) {
  return s.head_dim != 0 ? s.head_dim : s.n_embd / s.n_head;
}

// Frees the metadata and the tensor descriptions; the tensor data belongs to the ggml context and
// goes with GgmlDeleter.
struct GgufDeleter {
  void operator()(gguf_context* c) const { gguf_free(c); }
};
struct GgmlDeleter {
  void operator()(ggml_context* c) const { ggml_free(c); }
};

// Holds one text model while it is put together. The expected order is metadata through gguf(),
// then add_weights, then at most one of write_plain_reply and script_reply, which overwrite
// weights in place, and the file last. All random weights come from one generator in the order of
// the add_tensor calls, so adding or moving a random tensor changes the values of those after it
// even with the same seed.
class ModelWriter {
 public:
  ModelWriter(const TinyModelShape& shape, size_t n_vocab, bool gemma_norms)
      : shape_(shape),
        n_vocab_(n_vocab),
        gemma_norms_(gemma_norms),
        rng_(shape.seed),
        gguf_(gguf_init_empty()) {
    ggml_init_params params{};
    // The pool has a fixed size and holds both headers and data. 64 headers cover six layers with
    // either set of tensors (3 + 9 per layer for chat makes 57, though 2 + 13 per layer for
    // embedding makes 80 and leans on the extra MiB), and that MiB also takes up alignment.
    params.mem_size = tensor_bytes() + 64 * ggml_tensor_overhead() + (1u << 20);
    // Gives tensors their memory on creation; add_tensor writes through t->data straight away.
    params.no_alloc = false;
    ggml_.reset(ggml_init(params));
  }

  gguf_context* gguf() { return gguf_.get(); }

  // An ne1 of 0 asks for a vector. ne0 is the dimension that lies contiguously in memory, so in a
  // tensor of e by v the row of token t starts at t * e, which the reply writers below count on.
  void add_tensor(const std::string& name, int64_t ne0, int64_t ne1, bool ones) {
    ggml_tensor* t = ne1 == 0 ? ggml_new_tensor_1d(ggml_.get(), GGML_TYPE_F32, ne0)
                              : ggml_new_tensor_2d(ggml_.get(), GGML_TYPE_F32, ne0, ne1);
    // The name must be set before the tensor is registered, as gguf files it under that name, and
    // ggml_get_tensor finds it by the same name later.
    ggml_set_name(t, name.c_str());
    auto* data = static_cast<float*>(t->data);
    std::normal_distribution<float> dist(0.0f, 0.08f);
    // Tensors of ones draw nothing from the generator, so the norms don't shift the random values
    // of the matrices.
    for (int64_t i = 0; i < ggml_nelements(t); ++i) data[i] = ones ? 1.0f : dist(rng_);
    // Registers the tensor but leaves its data where it is until the file is written. That is why
    // weights changed after this call still reach the file.
    gguf_add_tensor(gguf_.get(), t);
  }

  // Adds the tensors under the names llama.cpp looks for. The sizes have to agree with the
  // metadata, which is derived from the same shape, and the total has to fit what tensor_bytes
  // counts.
  void add_weights() {
    const int64_t e = shape_.n_embd;
    const int64_t head = head_dim(shape_);
    // The attention width need not equal the embedding width. The tiny embedding model has 4 heads
    // of 16, so its queries are 64 wide and attn_output maps 64 back to 768; with one key/value
    // head, kv is 16.
    const int64_t q = head * shape_.n_head;
    const int64_t kv = head * shape_.n_head_kv;
    const auto v = static_cast<int64_t>(n_vocab_);
    add_tensor("token_embd.weight", e, v, false);
    add_tensor("output_norm.weight", e, 0, true);
    // Both reply writers fetch output.weight, so they work only on a model without the Gemma
    // norms.
    if (!gemma_norms_) add_tensor("output.weight", e, v, false);
    for (uint32_t l = 0; l < shape_.n_layer; ++l) {
      const std::string p = fmt::format("blk.{}.", l);
      add_tensor(p + "attn_norm.weight", e, 0, true);
      add_tensor(p + "attn_q.weight", e, q, false);
      add_tensor(p + "attn_k.weight", e, kv, false);
      add_tensor(p + "attn_v.weight", e, kv, false);
      add_tensor(p + "attn_output.weight", q, e, false);
      add_tensor(p + "ffn_norm.weight", e, 0, true);
      add_tensor(p + "ffn_gate.weight", e, shape_.n_ff, false);
      add_tensor(p + "ffn_up.weight", e, shape_.n_ff, false);
      add_tensor(p + "ffn_down.weight", shape_.n_ff, e, false);
      if (gemma_norms_) {
        add_tensor(p + "attn_q_norm.weight", head, 0, true);
        add_tensor(p + "attn_k_norm.weight", head, 0, true);
        add_tensor(p + "post_attention_norm.weight", e, 0, true);
        add_tensor(p + "post_ffw_norm.weight", e, 0, true);
      }
    }
  }

  // Whatever the prompt, the reply is kPlainChatReply and then the end of turn, while the rest of
  // the model stays random and reads the whole prompt. Values of the embeddings that no layer
  // writes to reach the output unchanged: one, the same for every token, weighs every token but a
  // whole word and the end of turn far down (so no byte, markup, maths or control text is ever
  // written, at any temperature or penalty the engine applies); one per word of the reply and
  // for the line feed before it raises the reply's next token far above the others.
  std::expected<void, std::string> write_plain_reply(const Vocabulary& vocab) {
    auto id_of = [&vocab](std::string_view text) -> int64_t {
      auto it = std::find(vocab.tokens.begin(), vocab.tokens.end(), text);
      return it == vocab.tokens.end() ? -1 : it - vocab.tokens.begin();
    };
    // The chain starts at the line feed because a ChatML prompt ends with one after the
    // assistant's role, and no word piece contains a line feed, so it is the byte token. With the
    // eight words and the end of turn the chain has ten tokens and nine links.
    std::vector<int64_t> chain{id_of("<0x0A>")};
    for (const char* word : kPlainReply) chain.push_back(id_of(std::string(kWordMark) + word));
    chain.push_back(vocab.eot_id);
    // Checked before any weight is touched, because the ids are used below as row numbers and -1
    // would point in front of the tensor.
    if (std::find(chain.begin(), chain.end(), -1) != chain.end()) return std::unexpected("plain reply needs its words in the vocabulary");
    const int64_t e = shape_.n_embd;
    // The last place of the embedding holds the constant, and the nine links take the places below
    // it, from e - 2 down to e - 10. n_embd must be at least 10 for these to exist.
    const int64_t constant = e - 1;
    auto* embd = static_cast<float*>(ggml_get_tensor(ggml_.get(), "token_embd.weight")->data);
    auto* out = static_cast<float*>(ggml_get_tensor(ggml_.get(), "output.weight")->data);
    for (std::size_t t = 0; t < vocab.tokens.size(); ++t) {
      const auto row = static_cast<int64_t>(t) * e;
      const std::string& text = vocab.tokens[t];
      // The length test leaves out the bare word mark, which would otherwise count as a word.
      // Fragments such as "th" and single letters carry no mark, so they are weighed down too.
      const bool word = vocab.types[t] == kTypeNormal && text.size() > kWordMark.size() && text.starts_with(kWordMark);
      embd[row + constant] = kPlainConstant;
      // Before the output norm's scaling, a token that is no whole word loses 40 * 0.5 = 20 at
      // each step, whatever came before it, while words and the end of turn lose nothing here.
      out[row + constant] = word || static_cast<int32_t>(t) == vocab.eot_id ? 0.0f : -kPlainWeight;
    }
    std::vector<int64_t> reserved{constant};
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      // Each link has a place of its own: link 0, from the line feed to "hello", uses e - 2, and
      // link 1, from "hello" to "world", uses e - 3. The words of kPlainReply must be distinct, or
      // one token would point to two successors.
      const int64_t value = constant - 1 - static_cast<int64_t>(i);
      embd[chain[i] * e + value] = 1.0f;
      // On the same scale as the penalty above, the successor gains 10 * 1 = 10. Other whole words
      // have just their small random weight in this place, so the successor stands out among the
      // words that the constant has spared.
      out[chain[i + 1] * e + value] = kPlainWeight / 4;
      reserved.push_back(value);
    }
    // These two matrices are where a layer adds to the running embedding. Row `value` holds the
    // weights that produce output place `value`, so clearing that one row keeps the layer out of a
    // reserved place while the other rows still carry the prompt through the model.
    for (uint32_t l = 0; l < shape_.n_layer; ++l) {
      for (const char* name : {"attn_output.weight", "ffn_down.weight"}) {
        ggml_tensor* t = ggml_get_tensor(ggml_.get(), fmt::format("blk.{}.{}", l, name).c_str());
        // The row length differs between the two: the attention width for attn_output and n_ff for
        // ffn_down.
        const int64_t inputs = t->ne[0];
        for (int64_t value : reserved) std::fill_n(static_cast<float*>(t->data) + value * inputs, inputs, 0.0f);
      }
    }
    return {};
  }

  // Zeroes what attention and feed-forward add and links token to token (line feed -> reply
  // letters -> end of turn, then the shape's own links) through one-hot embeddings and the
  // output rows.
  std::expected<void, std::string> script_reply(const Vocabulary& vocab, const std::string& reply,
                                                const std::vector<std::pair<std::string, std::string>>& extra,
                                                float weight) {
    auto id_of = [&vocab](const std::string& text) -> int64_t {
      auto it = std::find(vocab.tokens.begin(), vocab.tokens.end(), text);
      return it == vocab.tokens.end() ? -1 : it - vocab.tokens.begin();
    };
    // Pairs of a token and the token that must follow it. The reply "hi" gives three: line feed to
    // "h", "h" to "i", and "i" to the end of turn.
    std::vector<std::pair<int64_t, int64_t>> links;
    if (!reply.empty()) {
      std::vector<int64_t> chain{id_of("<0x0A>")};
      for (char c : reply) chain.push_back(id_of(std::string(1, c)));
      chain.push_back(vocab.eot_id);
      for (std::size_t i = 0; i + 1 < chain.size(); ++i) links.emplace_back(chain[i], chain[i + 1]);
    }
    for (const auto& [from, to] : extra) links.emplace_back(id_of(from), id_of(to));
    const int64_t e = shape_.n_embd;
    std::vector<int64_t> sources;
    for (const auto& [from, to] : links) {
      // A token can have one successor, because the next token is chosen from the current one
      // alone. A reply such as "abca" is refused, since "a" would lead both to "b" and to the end
      // of turn. An id of -1, for a text that is not in the vocabulary, is refused here as well.
      if (from < 0 || to < 0 || std::find(sources.begin(), sources.end(), from) != sources.end())
        return std::unexpected("scripted reply needs distinct single-letter pieces");
      sources.push_back(from);
    }
    // Link i takes place i of the embedding, so there can't be more links than places.
    if (static_cast<int64_t>(links.size()) > e) return std::unexpected("scripted reply needs distinct single-letter pieces");
    for (uint32_t l = 0; l < shape_.n_layer; ++l) {
      for (const char* name : {"attn_output.weight", "ffn_down.weight"}) {
        ggml_tensor* t = ggml_get_tensor(ggml_.get(), fmt::format("blk.{}.{}", l, name).c_str());
        // With both matrices at zero the layers add nothing, and what reaches the output norm is
        // the embedding of the latest token. The prompt therefore has no influence beyond its last
        // token.
        std::fill_n(static_cast<float*>(t->data), ggml_nelements(t), 0.0f);
      }
    }
    auto* embd = static_cast<float*>(ggml_get_tensor(ggml_.get(), "token_embd.weight")->data);
    auto* out = static_cast<float*>(ggml_get_tensor(ggml_.get(), "output.weight")->data);
    for (std::size_t i = 0; i < links.size(); ++i) {
      // The random row has to be cleared first, so that the source token is a pure one-hot vector
      // and doesn't touch the places of other links. Tokens that start no link keep their random
      // rows.
      std::fill_n(embd + links[i].first * e, e, 0.0f);
      embd[links[i].first * e + static_cast<int64_t>(i)] = 1.0f;
      // The norm scales a one-hot vector up to the square root of e: with an e of 64 its 1 becomes
      // 8, so a weight of 0.8 gives the successor a logit of 6.4, against a spread of about 0.08 *
      // 8 = 0.64 for the others. Several links may share a successor, as each writes to a
      // different place of its row.
      out[links[i].second * e + static_cast<int64_t>(i)] = weight;
    }
    return {};
  }

 private:
  // An upper bound for both architectures: it counts output.weight and the Gemma norms even where
  // add_weights leaves them out. Per layer, 4 * e stands for the four norms as wide as the
  // embedding, 2 * head for the query and key norms, and the products for the four attention and
  // three feed-forward matrices. A tensor added to add_weights must be counted here too.
  size_t tensor_bytes() const {
    const size_t e = shape_.n_embd;
    const size_t head = head_dim(shape_);
    const size_t per_layer =
        4 * e + 2 * head + 2 * e * head * (shape_.n_head + shape_.n_head_kv) + 3 * e * shape_.n_ff;
    return sizeof(float) * (2 * e * n_vocab_ + e + shape_.n_layer * per_layer);
  }

  TinyModelShape shape_;
  size_t n_vocab_;
  bool gemma_norms_;
  std::mt19937 rng_;
  std::unique_ptr<gguf_context, GgufDeleter> gguf_;
  std::unique_ptr<ggml_context, GgmlDeleter> ggml_;
};

// Writes the model's hyperparameters under the architecture's prefix and the vocabulary under the
// tokenizer keys. It adds no tensors, so the caller has to create them with sizes that match the
// shape given here.
void write_metadata(gguf_context* g, const TinyModelShape& s, const Vocabulary& v,
                    const std::string& arch, const std::string& name) {
  auto key = [&arch](std::string_view suffix) { return fmt::format("{}.{}", arch, suffix); };
  gguf_set_val_str(g, "general.architecture", arch.c_str());
  gguf_set_val_str(g, "general.name", name.c_str());
  gguf_set_val_u32(g, key("context_length").c_str(), s.context_length);
  gguf_set_val_u32(g, key("embedding_length").c_str(), s.n_embd);
  gguf_set_val_u32(g, key("block_count").c_str(), s.n_layer);
  gguf_set_val_u32(g, key("feed_forward_length").c_str(), s.n_ff);
  gguf_set_val_u32(g, key("attention.head_count").c_str(), s.n_head);
  gguf_set_val_u32(g, key("attention.head_count_kv").c_str(), s.n_head_kv);
  gguf_set_val_f32(g, key("attention.layer_norm_rms_epsilon").c_str(), 1e-6f);
  gguf_set_val_f32(g, key("rope.freq_base").c_str(), 10000.0f);
  // Stated outright because the loader would otherwise take n_embd / n_head, which is 192 for the
  // tiny embedding model, where the heads are 16 wide.
  gguf_set_val_u32(g, key("attention.key_length").c_str(), head_dim(s));
  gguf_set_val_u32(g, key("attention.value_length").c_str(), head_dim(s));
  if (arch == kEmbeddingArch) {
    // Every second layer attends within a window, so both attention masks are in use.
    gguf_set_val_u32(g, key("attention.sliding_window").c_str(), 512);
    gguf_set_val_u32(g, key("attention.sliding_window_pattern").c_str(), 2);
  }
  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  // These pointers borrow from v.tokens and are needed just for the next call, which copies the
  // strings.
  std::vector<const char*> texts;
  for (const auto& t : v.tokens) texts.push_back(t.c_str());
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, v.scores.data(),
                    v.scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, v.types.data(),
                    v.types.size());
  gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 1);
  gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", 2);
  // The cast relies on eot_id having been found; build_vocabulary finds it as long as the
  // end-of-turn token stays in tiny_special_tokens.
  gguf_set_val_u32(g, "tokenizer.ggml.eot_token_id", static_cast<uint32_t>(v.eot_id));
  gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
}

// Common path of the tiny chat and embedding models. A null chat_template means that no template
// is stored and no plain reply is planted.
std::expected<void, std::string> write_model(const std::filesystem::path& path,
                                             const TinyModelShape& shape, std::string_view arch,
                                             const std::string& name,
                                             const std::string* chat_template) {
  // head_dim() divides by n_head, and without an explicit head_dim the heads must split the
  // embedding evenly: 768 over 5 heads would lose 3 places and is refused.
  if (shape.n_head == 0 || shape.n_head_kv == 0 ||
      (shape.head_dim == 0 && shape.n_embd % shape.n_head != 0)) {
    return std::unexpected(fmt::format("invalid model shape for {}", path.string()));
  }
  const Vocabulary vocab = build_vocabulary();
  ModelWriter writer(shape, vocab.tokens.size(), arch == kEmbeddingArch);
  write_metadata(writer.gguf(), shape, vocab, std::string(arch), name);
  if (chat_template != nullptr) {
    gguf_set_val_str(writer.gguf(), "tokenizer.chat_template", chat_template->c_str());
  }
  writer.add_weights();
  // A script takes precedence over the plain reply. The two can't be combined, since script_reply
  // silences the layers entirely and both write to the same embedding and output rows.
  if (!shape.scripted_reply.empty() || !shape.scripted_links.empty()) {
    if (auto scripted = writer.script_reply(vocab, shape.scripted_reply, shape.scripted_links, shape.scripted_weight);
        !scripted)
      return scripted;
  } else if (chat_template != nullptr) {
    if (auto plain = writer.write_plain_reply(vocab); !plain) return plain;
  }
  // The false asks for the tensor data as well as the metadata.
  if (!gguf_write_to_file(writer.gguf(), path.c_str(), false)) {
    return std::unexpected(fmt::format("failed to write GGUF file {}", path.string()));
  }
  return {};
}

}  // namespace

// The order gives the ids, with <|im_start|> at 3 and <|im_end|> at 4. The latter is the end of
// turn for the whole vocabulary, and the tool-call scripts look up <tool_call> and </tool_call>,
// so these entries have to stay.
const std::vector<std::string>& tiny_special_tokens() {
  static const std::vector<std::string> tokens = {
      "<|im_start|>", "<|im_end|>",   "<|tool_call_start|>", "<|tool_call_end|>", "<tool_call>",
      "</tool_call>", "<|tool_call>", "<tool_call|>",        "<think>",           "</think>",
      "<|channel>",   "<channel|>",   "<start_of_turn>",     "<end_of_turn>",     "<__media__>",
      "<|\"|>"};
  return tokens;
}

const std::string& tiny_chat_template() {
  // The name of the built-in ChatML renderer, so that the fixture model renders without Jinja.
  static const std::string tmpl = "chatml";
  return tmpl;
}

// Passing the template by address makes it non-null, so the model gets a known reply: the shape's
// script if it has one, otherwise the plain reply.
std::expected<void, std::string> write_tiny_chat_model(const std::filesystem::path& path,
                                                       const TinyModelShape& shape,
                                                       const std::string& chat_template) {
  return write_model(path, shape, kChatArch, "avno tiny chat", &chat_template);
}

std::expected<void, std::string> write_tiny_embedding_model(const std::filesystem::path& path) {
  TinyModelShape shape;
  shape.n_embd = 768;
  shape.n_layer = 2;
  shape.n_head = 4;
  shape.n_head_kv = 1;
  // Keeps the file small in spite of the wide embedding: attention is 4 * 16 = 64 wide instead of
  // 768.
  shape.head_dim = 16;
  shape.n_ff = 128;
  shape.context_length = 2048;
  shape.seed = 4321;
  return write_model(path, shape, kEmbeddingArch, "avno tiny embedding", nullptr);
}

// Uses the chat architecture as an embedding model. The null template keeps the plain reply out,
// so its embeddings aren't overwritten with planted values.
std::expected<void, std::string> write_tiny_causal_embedding_model(const std::filesystem::path& path) {
  TinyModelShape shape;
  shape.n_embd = 768;
  shape.n_layer = 1;
  shape.n_head = 4;
  shape.n_head_kv = 1;
  shape.n_ff = 128;
  shape.context_length = 2048;
  shape.seed = 8765;
  return write_model(path, shape, kChatArch, "avno tiny causal embedding", nullptr);
}

namespace {

// A GGUF file under construction whose tensors are F32 in one ggml context sized up front.
class TensorFile {
 public:
  // data_bytes must cover the data of the tensors added later, as the pool can't grow. The 256
  // headers are enough for a projector of 15 layers, which has 6 + 16 * 15 = 246 tensors.
  TensorFile(std::size_t data_bytes, uint32_t seed) : rng_(seed), gguf_(gguf_init_empty()) {
    ggml_init_params params{};
    params.mem_size = data_bytes + 256 * ggml_tensor_overhead() + (1u << 20);
    params.no_alloc = false;
    ggml_.reset(ggml_init(params));
  }
  gguf_context* gguf() { return gguf_.get(); }

  enum class Fill { random, ones, zeros };
  // ne lists the dimensions with the contiguous one first. The generator advances for Fill::random
  // alone, so ones and zeros leave the random values of later tensors as they are.
  void add(const std::string& name, std::vector<int64_t> ne, Fill fill) {
    ggml_tensor* t = ggml_new_tensor(ggml_.get(), GGML_TYPE_F32, static_cast<int>(ne.size()),
                                     ne.data());
    ggml_set_name(t, name.c_str());
    auto* data = static_cast<float*>(t->data);
    std::normal_distribution<float> dist(0.0f, 0.08f);
    for (int64_t i = 0; i < ggml_nelements(t); ++i) {
      data[i] = fill == Fill::random ? dist(rng_) : (fill == Fill::ones ? 1.0f : 0.0f);
    }
    gguf_add_tensor(gguf_.get(), t);
  }

 private:
  std::mt19937 rng_;
  std::unique_ptr<gguf_context, GgufDeleter> gguf_;
  std::unique_ptr<ggml_context, GgmlDeleter> ggml_;
};

}  // namespace

std::expected<void, std::string> write_tiny_projector(const std::filesystem::path& path,
                                                      const TinyProjectorShape& shape) {
  using Fill = TensorFile::Fill;
  const int64_t e = shape.width;
  const int64_t ff = shape.n_ff;
  const int64_t p = shape.patch_size;
  // One position per patch: an image_size of 32 with a patch_size of 8 gives 4 * 4 = 16.
  // patch_size must not be 0.
  const int64_t patches = (shape.image_size / p) * (shape.image_size / p);
  const int64_t hidden = shape.projection_dim;
  // Sums the sizes of the tensors added below, in their order: patch and position embeddings, then
  // per layer the two norms, four attention matrices and the feed-forward pair with their biases,
  // then the projection. It has to change together with those calls.
  const std::size_t floats = static_cast<std::size_t>(
      p * p * 3 * e + e * patches +
      shape.n_layer * (4 * e + 4 * (e * e + e) + 2 * e * ff + ff + e) + e * hidden + hidden +
      hidden * shape.projection_dim + shape.projection_dim);
  TensorFile file(floats * sizeof(float), shape.seed);
  gguf_context* g = file.gguf();
  gguf_set_val_str(g, "general.architecture", "clip");
  gguf_set_val_str(g, "general.name", "avno tiny projector");
  gguf_set_val_str(g, "clip.projector_type", "mlp");
  gguf_set_val_bool(g, "clip.has_vision_encoder", true);
  gguf_set_val_bool(g, "clip.use_gelu", true);
  gguf_set_val_u32(g, "clip.vision.embedding_length", static_cast<uint32_t>(e));
  gguf_set_val_u32(g, "clip.vision.attention.head_count", shape.n_head);
  gguf_set_val_u32(g, "clip.vision.feed_forward_length", static_cast<uint32_t>(ff));
  gguf_set_val_u32(g, "clip.vision.block_count", shape.n_layer);
  gguf_set_val_u32(g, "clip.vision.projection_dim", shape.projection_dim);
  gguf_set_val_u32(g, "clip.vision.image_size", shape.image_size);
  gguf_set_val_u32(g, "clip.vision.patch_size", shape.patch_size);
  gguf_set_val_f32(g, "clip.vision.attention.layer_norm_epsilon", 1e-6f);
  // A mean and deviation of 0.5 move channel values from the range 0 to 1 to the range -1 to 1: 0
  // becomes (0 - 0.5) / 0.5 = -1, and 1 becomes 1.
  const float mean[3] = {0.5f, 0.5f, 0.5f};
  const float stddev[3] = {0.5f, 0.5f, 0.5f};
  gguf_set_arr_data(g, "clip.vision.image_mean", GGUF_TYPE_FLOAT32, mean, 3);
  gguf_set_arr_data(g, "clip.vision.image_std", GGUF_TYPE_FLOAT32, stddev, 3);

  file.add("v.patch_embd.weight", {p, p, 3, e}, Fill::random);
  file.add("v.position_embd.weight", {e, patches}, Fill::random);
  for (uint32_t l = 0; l < shape.n_layer; ++l) {
    const std::string b = fmt::format("v.blk.{}.", l);
    for (const char* norm : {"ln1", "ln2"}) {
      file.add(b + norm + ".weight", {e}, Fill::ones);
      file.add(b + norm + ".bias", {e}, Fill::zeros);
    }
    for (const char* proj : {"attn_q", "attn_k", "attn_v", "attn_out"}) {
      file.add(b + proj + ".weight", {e, e}, Fill::random);
      file.add(b + proj + ".bias", {e}, Fill::zeros);
    }
    file.add(b + "ffn_up.weight", {e, ff}, Fill::random);
    file.add(b + "ffn_up.bias", {ff}, Fill::zeros);
    file.add(b + "ffn_down.weight", {ff, e}, Fill::random);
    file.add(b + "ffn_down.bias", {e}, Fill::zeros);
  }
  // The two-layer projection into the text model's embedding width.
  file.add("mm.0.weight", {e, hidden}, Fill::random);
  file.add("mm.0.bias", {hidden}, Fill::zeros);
  file.add("mm.2.weight", {hidden, static_cast<int64_t>(shape.projection_dim)}, Fill::random);
  file.add("mm.2.bias", {static_cast<int64_t>(shape.projection_dim)}, Fill::zeros);
  if (!gguf_write_to_file(g, path.c_str(), false)) {
    return std::unexpected(fmt::format("failed to write GGUF file {}", path.string()));
  }
  return {};
}

std::expected<void, std::string> write_tiny_encoder_decoder_model(
    const std::filesystem::path& path) {
  using Fill = TensorFile::Fill;
  TinyModelShape shape;
  shape.n_layer = 1;
  // The attention matrices below are square, e by e, so keys and values need as many heads as
  // queries.
  shape.n_head_kv = shape.n_head;
  shape.seed = 5678;
  constexpr uint32_t kBuckets = 32;
  const Vocabulary vocab = build_vocabulary();
  const int64_t e = shape.n_embd;
  const int64_t ff = shape.n_ff;
  const int64_t h = shape.n_head;
  const auto v = static_cast<int64_t>(vocab.tokens.size());
  // Embeddings and output; per layer the encoder's 4 and the decoder's 8 attention matrices, the
  // feed-forward pairs, the norms and the relative position biases.
  const auto floats = static_cast<std::size_t>(2 * e * v + 2 * e + 12 * e * e + 4 * e * ff + 5 * e +
                                               2 * h * kBuckets);
  TensorFile file(floats * sizeof(float), shape.seed);
  write_metadata(file.gguf(), shape, vocab, "t5", "avno tiny encoder-decoder");
  gguf_set_val_u32(file.gguf(), "t5.attention.relative_buckets_count", kBuckets);
  // Id 0 is the unknown token of build_vocabulary, so the decoder starts from that one.
  gguf_set_val_u32(file.gguf(), "t5.decoder_start_token_id", 0);
  file.add("token_embd.weight", {e, v}, Fill::random);
  file.add("output.weight", {e, v}, Fill::random);
  file.add("enc.output_norm.weight", {e}, Fill::ones);
  file.add("dec.output_norm.weight", {e}, Fill::ones);
  // Adds what both sides have in common; the decoder's cross attention follows after the loop.
  for (const char* part : {"enc", "dec"}) {
    const std::string b = fmt::format("{}.blk.0.", part);
    file.add(b + "attn_norm.weight", {e}, Fill::ones);
    file.add(b + "attn_rel_b.weight", {h, kBuckets}, Fill::random);
    for (const char* m : {"attn_q", "attn_k", "attn_v", "attn_o"})
      file.add(b + m + ".weight", {e, e}, Fill::random);
    file.add(b + "ffn_norm.weight", {e}, Fill::ones);
    file.add(b + "ffn_up.weight", {e, ff}, Fill::random);
    file.add(b + "ffn_down.weight", {ff, e}, Fill::random);
  }
  file.add("dec.blk.0.cross_attn_norm.weight", {e}, Fill::ones);
  for (const char* m : {"cross_attn_q", "cross_attn_k", "cross_attn_v", "cross_attn_o"}) {
    file.add(fmt::format("dec.blk.0.{}.weight", m), {e, e}, Fill::random);
  }
  if (!gguf_write_to_file(file.gguf(), path.c_str(), false)) {
    return std::unexpected(fmt::format("failed to write GGUF file {}", path.string()));
  }
  return {};
}

namespace {

// Fast, reproducible filler for the large benchmark model: uniform values in [-scale, scale].
class Filler {
 public:
  // The + 1 matters for a seed of 0: the state would be 0, and the shifts and xors in fill can't
  // leave that value.
  explicit Filler(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  void fill(std::vector<float>& out, float scale) {
    for (float& v : out) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      // The shift keeps the upper 24 bits, which a float holds exactly. Dividing by 2^24 gives 0
      // up to just under 1, and the rest maps that to -1 up to 1: a value of 2^23 becomes 0.5 and
      // then 0.
      v = (static_cast<float>(state_ >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f) * scale;
    }
  }

 private:
  uint64_t state_;
};

// One tensor of the benchmark model: quantised matrices, F32 vectors.
struct PlannedTensor {
  std::string name;
  int64_t ne0;
  int64_t ne1;  // 0 for a vector (always ones)
};

}  // namespace

namespace {

// Writes the planned tensors (matrices quantised to `type`, vectors ones in F32) into `gguf`,
// whose metadata is set, then the file to a temporary name renamed to `path`.
std::expected<void, std::string> write_planned_model(const std::filesystem::path& path, gguf_context* gguf,
                                                     const std::vector<PlannedTensor>& plan, ggml_type type,
                                                     uint32_t seed) {
  std::size_t bytes = 0;
  // ggml_row_size counts whole blocks, so ne0 of a matrix must be a multiple of the block length,
  // 32 for the two types in use. A Q4_0 row of 1024 values takes 32 blocks of 18 bytes, 576 in
  // all.
  for (const auto& t : plan) bytes += t.ne1 == 0 ? sizeof(float) * t.ne0 : ggml_row_size(type, t.ne0) * t.ne1;
  ggml_init_params params{};
  params.mem_size = bytes + (plan.size() + 8) * ggml_tensor_overhead() + (1u << 20);
  params.no_alloc = false;
  std::unique_ptr<ggml_context, GgmlDeleter> ctx(ggml_init(params));
  if (!ctx) return std::unexpected(fmt::format("cannot allocate the tensors of {}", path.string()));
  Filler filler(seed);
  std::vector<float> rows;
  for (const auto& t : plan) {
    ggml_tensor* tensor;
    if (t.ne1 == 0) {
      tensor = ggml_new_tensor_1d(ctx.get(), GGML_TYPE_F32, t.ne0);
      std::fill_n(static_cast<float*>(tensor->data), t.ne0, 1.0f);
    } else {
      tensor = ggml_new_tensor_2d(ctx.get(), type, t.ne0, t.ne1);
      // Limits the float buffer to about a million values, 4 MiB, however large the matrix is.
      // With rows of 1024 values a chunk is 1024 rows, so 2500 rows go in chunks of 1024, 1024 and
      // 452. The lower bound of 1 keeps the loop moving when a single row is longer than that.
      const int64_t rows_per_chunk = std::max<int64_t>(1, (int64_t{1} << 20) / t.ne0);
      // Scaled so that activations stay in range through the layers.
      const float scale = 1.0f / std::sqrt(static_cast<float>(t.ne0));
      for (int64_t row = 0; row < t.ne1; row += rows_per_chunk) {
        const int64_t n = std::min(rows_per_chunk, t.ne1 - row);
        rows.resize(static_cast<std::size_t>(n * t.ne0));
        // Uniform values within 1.7 / sqrt(ne0) have a deviation of about 0.98 / sqrt(ne0), so a
        // sum over ne0 inputs comes out about as large as the inputs themselves.
        filler.fill(rows, scale * 1.7f);
        // The chunk's rows start at the buffer's front: the start offset would index the source
        // too, past the end of this chunk, so the destination is offset here instead.
        ggml_quantize_chunk(type, rows.data(), static_cast<char*>(tensor->data) + row * ggml_row_size(type, t.ne0), 0,
                            n, t.ne0, nullptr);
      }
    }
    ggml_set_name(tensor, t.name.c_str());
    gguf_add_tensor(gguf, tensor);
  }
  // Writing beside the target and renaming at the end means that `path` doesn't hold a
  // half-written model if the write fails or is cut short.
  const auto partial = std::filesystem::path(path.string() + ".partial");
  if (!gguf_write_to_file(gguf, partial.c_str(), false)) {
    return std::unexpected(fmt::format("failed to write GGUF file {}", partial.string()));
  }
  std::error_code renamed;
  std::filesystem::rename(partial, path, renamed);
  if (renamed) return std::unexpected(fmt::format("cannot rename {}: {}", partial.string(), renamed.message()));
  return {};
}

// The tiny vocabulary, then `words` (each with every prefix, with and without the word-start
// mark, scored by length so that a word merges into one token), then word pieces up to `size`.
Vocabulary padded_vocabulary(uint32_t size, const std::vector<std::string>& words) {
  Vocabulary vocab = build_vocabulary();
  std::set<std::string> known(vocab.tokens.begin(), vocab.tokens.end());
  auto add = [&](std::string text, float score) {
    // Skips a text that is already known, which keeps tokens unique, and adds nothing more once
    // `size` is reached. insert copies the text, so it can still be moved from below.
    if (vocab.tokens.size() >= size || !known.insert(text).second) return;
    vocab.tokens.push_back(std::move(text));
    vocab.scores.push_back(score);
    vocab.types.push_back(kTypeNormal);
  };
  for (const auto& word : words) {
    for (const std::string& whole : {"\xE2\x96\x81" + word, word}) {
      // The prefixes are the steps by which the tokenizer builds up a word, as it merges the pair
      // with the highest score first. For "cat" with the mark, lengths in bytes give 4, 5 and 6 to
      // the mark with "c", "ca" and "cat", so these win over the tiny vocabulary's "at", whose
      // score is negative, and the word ends up as one token.
      for (std::size_t n = 2; n <= whole.size(); ++n) add(whole.substr(0, n), static_cast<float>(n));
    }
  }
  // A filler that is already known adds nothing and the loop goes on to the next number. The
  // scores start at -100, below those of the tiny vocabulary, so fillers lose against its pieces.
  // If `size` is smaller than the tiny vocabulary, that is returned whole.
  for (uint32_t i = 0; vocab.tokens.size() < size; ++i) {
    add(fmt::format("\xE2\x96\x81w{}", i), -100.0f - static_cast<float>(i));
  }
  return vocab;
}

}  // namespace

std::expected<void, std::string> write_benchmark_chat_model(const std::filesystem::path& path,
                                                            const BenchmarkModelShape& shape) {
  // Rows of n_embd and n_ff values are quantised in blocks of 32, so both must be multiples of it.
  if (shape.n_embd % 32 != 0 || shape.n_ff % 32 != 0 || shape.n_head == 0 ||
      shape.n_embd % shape.n_head != 0) {
    return std::unexpected(fmt::format("invalid model shape for {}", path.string()));
  }
  const Vocabulary vocab = padded_vocabulary(shape.n_vocab, {});
  const TinyModelShape meta{.n_embd = shape.n_embd, .n_layer = shape.n_layer, .n_head = shape.n_head,
                            .n_head_kv = shape.n_head_kv, .n_ff = shape.n_ff, .context_length = shape.context_length};
  const int64_t e = shape.n_embd;
  const int64_t head = e / shape.n_head;
  const int64_t kv = head * shape.n_head_kv;
  // Taken from the vocabulary and not from shape.n_vocab, because the tiny vocabulary sets a lower
  // limit and the matrices must have one row per token.
  const auto v = static_cast<int64_t>(vocab.tokens.size());
  // Unlike the tiny chat models, no reply is planted here: the matrices are filler throughout, so
  // the text this model produces has no meaning.
  std::vector<PlannedTensor> plan = {{"token_embd.weight", e, v}, {"output_norm.weight", e, 0},
                                     {"output.weight", e, v}};
  for (uint32_t l = 0; l < shape.n_layer; ++l) {
    const std::string p = fmt::format("blk.{}.", l);
    plan.push_back({p + "attn_norm.weight", e, 0});
    plan.push_back({p + "attn_q.weight", e, e});
    plan.push_back({p + "attn_k.weight", e, kv});
    plan.push_back({p + "attn_v.weight", e, kv});
    plan.push_back({p + "attn_output.weight", e, e});
    plan.push_back({p + "ffn_norm.weight", e, 0});
    plan.push_back({p + "ffn_gate.weight", e, shape.n_ff});
    plan.push_back({p + "ffn_up.weight", e, shape.n_ff});
    plan.push_back({p + "ffn_down.weight", shape.n_ff, e});
  }
  std::unique_ptr<gguf_context, GgufDeleter> gguf(gguf_init_empty());
  if (!gguf) return std::unexpected("cannot allocate the benchmark model");
  write_metadata(gguf.get(), meta, vocab, std::string(kChatArch), "avno benchmark chat");
  gguf_set_val_u32(gguf.get(), "general.file_type", 2);  // mostly Q4_0
  gguf_set_val_str(gguf.get(), "tokenizer.chat_template", tiny_chat_template().c_str());
  return write_planned_model(path, gguf.get(), plan, GGML_TYPE_Q4_0, shape.seed);
}

std::expected<void, std::string> write_benchmark_embedding_model(const std::filesystem::path& path,
                                                                 const BenchmarkEmbeddingShape& shape) {
  // head_dim is checked as well because attn_output has rows of head_dim * n_head values: with 32
  // and 3 heads that is 96, which is three blocks.
  if (shape.n_embd % 32 != 0 || shape.n_ff % 32 != 0 || shape.head_dim % 32 != 0 || shape.n_head == 0 ||
      shape.n_head_kv == 0) {
    return std::unexpected(fmt::format("invalid model shape for {}", path.string()));
  }
  const Vocabulary vocab = padded_vocabulary(shape.n_vocab, shape.words);
  const TinyModelShape meta{.n_embd = shape.n_embd, .n_layer = shape.n_layer, .n_head = shape.n_head,
                            .n_head_kv = shape.n_head_kv, .n_ff = shape.n_ff, .head_dim = shape.head_dim,
                            .context_length = shape.context_length};
  const int64_t e = shape.n_embd;
  const int64_t q = int64_t{shape.head_dim} * shape.n_head;
  const int64_t kv = int64_t{shape.head_dim} * shape.n_head_kv;
  std::vector<PlannedTensor> plan = {{"token_embd.weight", e, static_cast<int64_t>(vocab.tokens.size())},
                                     {"output_norm.weight", e, 0}};
  for (uint32_t l = 0; l < shape.n_layer; ++l) {
    const std::string p = fmt::format("blk.{}.", l);
    // The elements of an initializer list are const, so the loop takes a copy, to which it can add
    // the layer's prefix before moving it into the plan.
    for (PlannedTensor t : std::initializer_list<PlannedTensor>{
             {"attn_norm.weight", e, 0}, {"attn_q.weight", e, q}, {"attn_k.weight", e, kv},
             {"attn_v.weight", e, kv}, {"attn_output.weight", q, e}, {"attn_q_norm.weight", shape.head_dim, 0},
             {"attn_k_norm.weight", shape.head_dim, 0}, {"post_attention_norm.weight", e, 0},
             {"ffn_norm.weight", e, 0}, {"ffn_gate.weight", e, shape.n_ff}, {"ffn_up.weight", e, shape.n_ff},
             {"ffn_down.weight", shape.n_ff, e}, {"post_ffw_norm.weight", e, 0}}) {
      t.name = p + t.name;
      plan.push_back(std::move(t));
    }
  }
  std::unique_ptr<gguf_context, GgufDeleter> gguf(gguf_init_empty());
  if (!gguf) return std::unexpected("cannot allocate the benchmark embedding model");
  write_metadata(gguf.get(), meta, vocab, std::string(kEmbeddingArch), "avno benchmark embedding");
  // Must come after write_metadata, which sets this key to 2; setting it again replaces that
  // value.
  gguf_set_val_u32(gguf.get(), "gemma-embedding.attention.sliding_window_pattern", shape.sliding_window_pattern);
  gguf_set_val_u32(gguf.get(), "general.file_type", 7);  // mostly Q8_0
  return write_planned_model(path, gguf.get(), plan, GGML_TYPE_Q8_0, shape.seed);
}

namespace {

// Removes the folder and its contents when it is destroyed. The error_code overload is used so
// that a failed removal doesn't throw out of the destructor.
struct TemporaryFolder {
  std::filesystem::path path;
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

// Strong enough for the call to win the first step, weak enough that its probability stays
// below what applies changes without asking.
constexpr float kToolCallWeight = 0.8f;

// Steers the model to a call by links alone: a line feed opens the call, an equals sign is
// followed by tool_initial, and the closing tag leads to the end of turn. With `chained` it leads
// to a line feed instead, whose own link opens the next call. tool_initial must be a lower-case
// letter, as those are the single-letter pieces that script_reply can find.
std::expected<void, std::string> write_tool_call_chat_model(const std::filesystem::path& path, char tool_initial,
                                                            bool chained) {
  TinyModelShape shape;
  shape.context_length = 8192;  // the to-do tools' block is long in byte tokens
  shape.scripted_links = {{"<0x0A>", "<tool_call>"},
                          {"<0x3D>", std::string(1, tool_initial)},
                          {"</tool_call>", chained ? "<0x0A>" : "<|im_end|>"}};
  // A call's title ends after its first letter ("d"): written out in byte tokens under the
  // call's grammar, a long title took seconds on a quiet machine and minutes on a loaded one.
  shape.scripted_links.push_back({"d", "<0x0A>"});
  // 0x64 is the byte of "d", so the title ends whether the letter was written as a piece or as a
  // byte token.
  shape.scripted_links.push_back({"<0x64>", "<0x0A>"});
  shape.scripted_weight = kToolCallWeight;
  // The tool-calling fixture models carry a real Qwen-family template, whose tool format the
  // engine speaks.
  std::ifstream qwen(::avno::build_paths::source_dir() /
                         "assistant/llm/testing/templates/qwen-unsloth-gguf-small.jinja",
                     std::ios::binary);
  if (!qwen) return std::unexpected("cannot read the Qwen fixture template");
  const std::string qwen_template{std::istreambuf_iterator<char>(qwen), std::istreambuf_iterator<char>()};
  return write_tiny_chat_model(path, shape, qwen_template);
}

// Writes the set of models on the first call and returns the same paths afterwards. Threads that
// arrive meanwhile wait in call_once until the files are complete. The folder is a static that is
// destroyed at process exit, so the paths are of no use after that.
const TinyModelFiles& tiny_model_files() {
  static TemporaryFolder folder;
  static TinyModelFiles files;
  static std::once_flag once;
  std::call_once(once, [] {
    // mkdtemp replaces the six X in place, so it needs a writable string, and the folder's name is
    // known only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "avno-gguf-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) avno::panic("cannot create a temporary folder");
    folder.path = pattern;
    files.chat = folder.path / "tiny-chat.gguf";
    files.embedding = folder.path / "tiny-embedding.gguf";
    files.scripted_chat = folder.path / "tiny-scripted-chat.gguf";
    files.projector = folder.path / "tiny-mmproj.gguf";
    if (auto w = write_tiny_chat_model(files.chat); !w) avno::panic(w.error());
    TinyModelShape scripted;
    // Has to consist of distinct letters that are pieces of the vocabulary, or script_reply
    // refuses it and the process panics here.
    scripted.scripted_reply = kScriptedReply;
    if (auto w = write_tiny_chat_model(files.scripted_chat, scripted); !w) avno::panic(w.error());
    files.tool_call_chat = folder.path / "tiny-tool-call-chat.gguf";
    if (auto w = write_tool_call_chat_model(files.tool_call_chat, 's'); !w) avno::panic(w.error());
    files.list_call_chat = folder.path / "tiny-list-call-chat.gguf";
    if (auto w = write_tool_call_chat_model(files.list_call_chat, 'l'); !w) avno::panic(w.error());
    if (auto w = write_tiny_embedding_model(files.embedding); !w) avno::panic(w.error());
    if (auto w = write_tiny_projector(files.projector); !w) avno::panic(w.error());
  });
  return files;
}

}  // namespace avno::llm::testing
