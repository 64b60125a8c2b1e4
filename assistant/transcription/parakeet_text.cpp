#include "assistant/transcription/parakeet_text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace avno::transcription {
namespace {

constexpr std::string_view kWordStart = "\u2581";
constexpr float kLeadSeconds = 0.25f;
constexpr float kFrameSeconds = 0.08f;

TranscriptionError vocabulary_error(const char* text) { return TranscriptionError::runtime(text); }

bool parse_index(std::string_view text, std::uint64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string replace_word_starts(std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < piece.size();) {
    if (piece.substr(i).starts_with(kWordStart)) {
      out.push_back(' ');
      i += kWordStart.size();
    } else {
      out.push_back(piece[i++]);
    }
  }
  return out;
}

std::string trim_white_space(const std::string& text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  std::int32_t begin = 0, end = u.length();
  while (begin < end && u_isUWhiteSpace(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
  while (end > begin && u_isUWhiteSpace(u.char32At(u.moveIndex32(end, -1)))) end = u.moveIndex32(end, -1);
  std::string out;
  u.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

// Punctuation that joins the word before it: any but the inverted marks, openings and
// initial quotes.
bool starts_with_joining_punctuation(const std::string& piece) {
  if (piece.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, i, static_cast<std::int32_t>(piece.size()), c);
  if (c < 0 || c == 0xBF || c == 0xA1) return false;
  const auto mask = U_GET_GC_MASK(c);
  return (mask & U_GC_P_MASK) != 0 && (mask & (U_GC_PS_MASK | U_GC_PI_MASK)) == 0;
}

const icu::RegexPattern& spacing_pattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(R"(\A\s|\s\B|(\s)\b)"), parse, status));
    if (U_FAILURE(status)) throw std::runtime_error("spacing pattern does not compile");
    return p;
  }();
  return *pattern;
}

// A leading space and spaces before non-word characters go; a space before a word character
// stays one space.
std::string clean_spacing(const std::string& text) {
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(spacing_pattern().matcher(input, status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const bool spaced = matcher->start(1, status) >= 0;
    matcher->appendReplacement(out, spaced ? icu::UnicodeString(u" ") : icu::UnicodeString(), status);
  }
  matcher->appendTail(out);
  std::string result;
  out.toUTF8String(result);
  return result;
}

std::uint64_t sample_of(float seconds) {
  const double value = std::round(static_cast<double>(std::max(seconds, 0.0f)) * 16000.0);
  if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::expected<Vocabulary, TranscriptionError> parse_vocabulary(std::string_view text) {
  Vocabulary vocabulary;
  std::size_t k = 0;
  bool blank_found = false;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return std::unexpected(vocabulary_error("Parakeet: invalid vocabulary entry"));
    std::uint64_t index = 0;
    if (space == 0 || !parse_index(line.substr(space + 1), index) || index != k) {
      return std::unexpected(vocabulary_error("Parakeet: vocabulary indices must be contiguous"));
    }
    const std::string_view token = line.substr(0, space);
    if (!blank_found && token == "<blk>") {
      vocabulary.blank = k;
      blank_found = true;
    }
    vocabulary.tokens.emplace_back(token);
    ++k;
  }
  if (!blank_found) return std::unexpected(vocabulary_error("Parakeet: vocabulary has no blank token"));
  return vocabulary;
}

Recognition detokenize_transcript(const std::vector<DecodedToken>& tokens, const Vocabulary& vocabulary) {
  Recognition out;
  std::string full;
  bool previous_blank = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string piece = replace_word_starts(vocabulary.tokens.at(tokens[i].token));
    const float start = static_cast<float>(tokens[i].frame) * kFrameSeconds;
    const float end = i + 1 < tokens.size() ? static_cast<float>(tokens[i + 1].frame) * kFrameSeconds : start + 0.05f;
    full += piece;
    const std::string trimmed = trim_white_space(piece);
    if (trimmed.empty()) {
      previous_blank = true;
      continue;
    }
    const bool new_word = piece.starts_with(' ') || out.words.empty() ||
                          (previous_blank && !starts_with_joining_punctuation(piece));
    if (new_word) {
      out.words.push_back(RecognizedWord{trimmed, start, end});
    } else {
      out.words.back().text += piece;
      out.words.back().end = end;
    }
    previous_blank = false;
  }
  out.text = clean_spacing(full);
  for (auto& word : out.words) {
    word.start = std::max(word.start - kLeadSeconds, 0.0f);
    word.end = std::max(word.end - kLeadSeconds, 0.0f);
  }
  return out;
}

std::expected<std::vector<TimedWord>, voice::VoiceError> word_sample_ranges(Recognition recognition, std::uint64_t samples) {
  std::vector<TimedWord> words;
  for (auto& word : recognition.words) {
    if (!std::isfinite(word.start) || !std::isfinite(word.end) || word.start > word.end ||
        static_cast<double>(word.start) * 16000.0 > static_cast<double>(samples)) {
      return std::unexpected(voice::VoiceError::of(voice::VoiceErrorKind::alignment_lost));
    }
    words.push_back(TimedWord{std::move(word.text), sample_of(word.start), std::min(sample_of(word.end), samples)});
  }
  return words;
}

}  // namespace avno::transcription
