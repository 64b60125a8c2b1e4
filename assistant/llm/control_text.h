// Special texts of a model's vocabulary and their neutralisation in untrusted text, so that user,
// document and tool text can never open or close a turn, start a tool call or fake reasoning
// once the prompt is tokenised with special-token parsing. Built once per worker state and then
// read-only; the functions taking a model run on the worker thread that uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <llama.h>

namespace avno::llm {

struct SpecialTextIndex {
  // Every special text filed under its first character (a Unicode scalar value), in the order in
  // which the texts were collected.
  std::unordered_map<char32_t, std::vector<std::string>> texts_by_first;
  // The private character inserted into special texts; none when every candidate is taken.
  std::optional<char32_t> marker;
  // True when U+2039 occurs in no special text: "<" is then replaced by it.
  bool angle_quote = true;
};

// The id of `text` when it is exactly one token of the vocabulary whose piece renders back to
// `text` byte for byte; none otherwise.
std::optional<llama_token> single_token_id(const llama_model* model, std::string_view text);

// The piece of `token` with special tokens rendered (no left strip); none when the library fails.
std::optional<std::string> token_piece(const llama_vocab* vocab, llama_token token);

// The valid-UTF-8 pieces (special rendering) of every control or end-of-generation token in id
// order, then of `extra` ids that are not negative. Invalid pieces are skipped.
std::vector<std::string> control_token_pieces(const llama_vocab* vocab,
                                              const std::vector<llama_token>& extra);

// The 28 marker texts of the supported template families, always treated as special.
const std::vector<std::string>& builtin_marker_texts();

// Builds the index from `texts` (empty texts and "<__media__>" are left out) and chooses the
// marker: U+200B when free, else the first free private-use character.
SpecialTextIndex index_special_texts(const std::vector<std::string>& texts);

// The index of the model's control, end-of-generation, BOS and EOS texts and the built-in markers.
SpecialTextIndex pick_private_marker(const llama_model* model);

// `text` with every special text broken; none when nothing needs to change (also when a special
// text occurs but the index has no marker character: the text is then used unchanged).
std::optional<std::string> neutralize_special_text(const SpecialTextIndex& index,
                                                   std::string_view text);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace avno::llm
