#include "assistant/transcription/transcript_text.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace avno::transcription {
namespace {

// Compiled once and shared; a RegexPattern is safe to use from many threads, each with its own
// matcher.
const icu::RegexPattern& hesitation_pattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"((?i)\b(?:uh|um|uhm|umm|uhh|uhhh|ah|eh|hmm|hm|mmm|mm|mh|ha|ehh)\b[,.]?)"), parse,
        status));
    if (U_FAILURE(status)) throw std::runtime_error("hesitation pattern does not compile");
    return p;
  }();
  return *pattern;
}

icu::UnicodeString remove_hesitations(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(hesitation_pattern().matcher(text, status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = matcher->replaceAll(icu::UnicodeString(), status);
  return U_FAILURE(status) ? text : out;
}

std::vector<icu::UnicodeString> split_words(const icu::UnicodeString& text) {
  std::vector<icu::UnicodeString> words;
  std::int32_t i = 0;
  const std::int32_t n = text.length();
  while (i < n) {
    while (i < n && u_isUWhiteSpace(text.char32At(i))) i = text.moveIndex32(i, 1);
    const std::int32_t begin = i;
    while (i < n && !u_isUWhiteSpace(text.char32At(i))) i = text.moveIndex32(i, 1);
    if (i > begin) words.emplace_back(text, begin, i - begin);
  }
  return words;
}

std::size_t utf8_size(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out.size();
}

// Only letters: ASCII ones, or alphabetic characters above U+00A9.
bool only_letters(const icu::UnicodeString& s) {
  for (std::int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    const UChar32 c = s.char32At(i);
    const bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ascii_letter && !(c > 0xA9 && u_isUAlphabetic(c))) return false;
  }
  return true;
}

icu::UnicodeString lower(icu::UnicodeString s) { return s.toLower(icu::Locale::getRoot()); }

}  // namespace

std::string clean_transcript_text(std::string_view text) {
  const auto words = split_words(remove_hesitations(icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))));
  icu::UnicodeString joined;
  std::size_t i = 0;
  while (i < words.size()) {
    const icu::UnicodeString w = lower(words[i]);
    if (!joined.isEmpty()) joined.append(u' ');
    joined.append(words[i]);
    if (utf8_size(w) > 2 || !only_letters(w)) {
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (i + n < words.size() && lower(words[i + n]) == w) ++n;
    i += n >= 3 ? n : 1;
  }
  // The words are joined by single spaces and carry no white space of their own, so no run of
  // two or more white-space characters and no outer white space remain.
  std::string out;
  joined.toUTF8String(out);
  return out;
}

}  // namespace avno::transcription
