/*
 * Gathers the texts that a vocabulary or a template family treats as special, files them by first
 * character, and rewrites input text where one of them occurs. Pieces read from the vocabulary
 * join the built-in list in pick_private_marker and end up in index_special_texts, which also
 * chooses the replacement characters. neutralize_special_text then works from that index alone,
 * without the model. Lookup of a single token id stands apart and shares only the piece rendering.
 */
#include "assistant/llm/control_text.h"

#include <unordered_set>

#include "assistant/llm/text_ops.h"

namespace avno::llm {
namespace {

// Decodes the scalar value at `pos` of valid UTF-8 and its length.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  // The mask 0x7F >> length keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two,
  // three or four bytes. For E2 80 B9 the lead gives 2, and the two following bytes extend it to
  // 0x80 and then 0x2039.
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length && pos + i < s.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  }
  return c;
}

}  // namespace

std::optional<std::string> token_piece(const llama_vocab* vocab, llama_token token) {
  std::string piece(8, '\0');
  // Most pieces are short, so eight bytes are tried first. A negative result is the needed size
  // negated, which sizes the buffer for the second call. The final true renders control tokens as
  // text; without it they would come back empty.
  int32_t n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()),
                                   0, true);
  if (n < 0) {
    piece.resize(static_cast<std::size_t>(-n));
    n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0,
                             true);
    if (n < 0) return std::nullopt;
  }
  piece.resize(static_cast<std::size_t>(n));
  return piece;
}

// Picks the shortest form by range and fills it from the high bits down. U+200B falls in the
// three-byte branch and becomes E2 80 8B.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::optional<llama_token> single_token_id(const llama_model* model, std::string_view text) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens(std::max<std::size_t>(text.size() / 2, 8));
  // The false leaves out an automatic BOS or EOS, which would raise the count above one; the true
  // lets a special text parse as its own token.
  int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                             static_cast<int32_t>(tokens.size()), false, true);
  if (n < 0) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), false, true);
  }
  // Also covers a negative result from the retry.
  if (n != 1) return std::nullopt;
  auto piece = token_piece(vocab, tokens[0]);
  if (!piece || *piece != text) return std::nullopt;
  return tokens[0];
}

std::vector<std::string> control_token_pieces(const llama_vocab* vocab,
                                              const std::vector<llama_token>& extra) {
  std::vector<std::string> pieces;
  auto add = [&](llama_token id) {
    auto piece = token_piece(vocab, id);
    // Invalid UTF-8 is dropped here because decode_at, which later walks these texts, relies on
    // valid input.
    if (piece && is_valid_utf8(*piece)) pieces.push_back(std::move(*piece));
  };
  const int32_t n = llama_vocab_n_tokens(vocab);
  for (llama_token id = 0; id < n; ++id) {
    if (llama_vocab_is_control(vocab, id) || llama_vocab_is_eog(vocab, id)) add(id);
  }
  for (llama_token id : extra) {
    // The library reports a missing BOS or EOS as a negative id, so callers can pass those ids on
    // unchecked.
    if (id >= 0) add(id);
  }
  return pieces;
}

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// These texts are indexed even when the loaded vocabulary would split them into several tokens.
const std::vector<std::string>& builtin_marker_texts() {
  static const std::vector<std::string> texts = {
      "<|im_start|>",        "<|im_end|>",         "<think>",
      "</think>",            "<tool_call>",        "</tool_call>",
      "<tool_response>",     "</tool_response>",   "<tools>",
      "</tools>",            "<|turn>",            "<turn|>",
      "<|tool>",             "<tool|>",            "<|tool_call>",
      "<tool_call|>",        "<|tool_response>",   "<tool_response|>",
      "<|\"|>",              "<|channel>",         "<channel|>",
      "<|think|>",           "<|tool_call_start|>", "<|tool_call_end|>",
      "<|tool_list_start|>", "<|tool_list_end|>",  "<|tool_response_start|>",
      "<|tool_response_end|>"};
  return texts;
}

SpecialTextIndex index_special_texts(const std::vector<std::string>& texts) {
  SpecialTextIndex index;
  std::unordered_set<char32_t> chars;
  for (const auto& text : texts) {
    // The media placeholder is left out so that it passes through neutralisation unchanged.
    if (text.empty() || text == "<__media__>") continue;
    std::size_t length = 0;
    const char32_t first = decode_at(text, 0, length);
    // Every character is recorded, not just the first: a replacement found in no special text
    // cannot help to form a new one.
    for (std::size_t pos = 0; pos < text.size(); pos += length) chars.insert(decode_at(text, pos, length));
    index.texts_by_first[first].push_back(text);
  }
  index.angle_quote = !chars.contains(U'\u2039');
  auto first_free = [&](char32_t from, char32_t to) -> std::optional<char32_t> {
    for (char32_t c = from; c <= to; ++c) {
      if (!chars.contains(c)) return c;
    }
    return std::nullopt;
  };
  if (!chars.contains(U'\u200B')) {
    index.marker = U'\u200B';
  } else if (auto c = first_free(0xE000, 0xF8FF)) {
    index.marker = c;
  } else {
    // Reached only when U+200B and the whole range U+E000 to U+F8FF are taken; if this range is
    // full too, marker stays empty.
    index.marker = first_free(0xF0000, 0xFFFFD);
  }
  return index;
}

SpecialTextIndex pick_private_marker(const llama_model* model) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  // Duplicates are harmless: the first text of a list that matches wins.
  auto texts = control_token_pieces(vocab, {llama_vocab_bos(vocab), llama_vocab_eos(vocab)});
  const auto& builtin = builtin_marker_texts();
  texts.insert(texts.end(), builtin.begin(), builtin.end());
  return index_special_texts(texts);
}

// Walks the text one character at a time, with cut marking the start of the part not yet copied to
// out. The output string is created at the first match, so text without a match costs no copy.
std::optional<std::string> neutralize_special_text(const SpecialTextIndex& index,
                                                   std::string_view text) {
  if (index.texts_by_first.empty()) return std::nullopt;
  std::optional<std::string> out;
  std::size_t cut = 0;
  std::size_t length = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += length) {
    const char32_t c = decode_at(text, pos, length);
    auto filed = index.texts_by_first.find(c);
    if (filed == index.texts_by_first.end()) continue;
    const std::string* match = nullptr;
    for (const auto& special : filed->second) {
      if (text.substr(pos).starts_with(special)) {
        match = &special;
        break;
      }
    }
    if (!match) continue;
    if (!index.marker) return std::nullopt;
    if (!out) out.emplace();
    out->append(text.substr(cut, pos - cut));
    // With the quote free, "<think>" turns into U+2039 followed by "think>"; otherwise the marker
    // takes the place of "<".
    if (c == U'<' && index.angle_quote) {
      append_utf8(*out, U'\u2039');
    } else if (c == U'<') {
      append_utf8(*out, *index.marker);
    } else {
      // A longer text keeps its first character and gets the marker right after it, while a
      // one-character text has nothing to split and is replaced outright.
      if (match->size() > length) out->append(text.substr(pos, length));
      append_utf8(*out, *index.marker);
    }
    // Only the first character is consumed, so scanning resumes inside the matched text and also
    // finds a special text that starts there.
    cut = pos + length;
  }
  if (!out) return std::nullopt;
  out->append(text.substr(cut));
  return out;
}

}  // namespace avno::llm
