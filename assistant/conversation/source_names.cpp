/*
 * Finds the sources a question names by comparing word lists. One pass over all sources records
 * where full titles occur in the question and gathers the distinctive words of each source key;
 * two further passes then pick the winners, first by title and then by words unique to one key.
 * Both need the complete collection, because a longer title or a shared word may come from a
 * source visited later.
 */
#include "assistant/conversation/source_names.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "assistant/conversation/cues.h"

namespace avno::conversation {

namespace {

constexpr std::size_t kMinDistinctiveChars = 3;

// Compared exactly, so entries must have the form that question_words produces. The views point at
// string literals and stay valid for the whole run.
const std::unordered_set<std::string_view>& generic_words() {
  static const std::unordered_set<std::string_view> words{
      "the",      "and",    "source",   "sources",   "note",   "notes",    "policy",
      "policies", "document", "documents", "return", "access", "equipment"};
  return words;
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes. A two-letter word with one
// accented letter has three bytes but counts as 2, below the minimum.
std::size_t scalar_count(std::string_view word) {
  return static_cast<std::size_t>(
      std::count_if(word.begin(), word.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::set<std::string> distinctive_of(const std::vector<std::string>& words) {
  std::set<std::string> out;
  for (const auto& w : words)
    if (scalar_count(w) >= kMinDistinctiveChars && !generic_words().contains(w)) out.insert(w);
  return out;
}

// A half-open range of word positions in the question, not of bytes.
struct TitleMention {
  retrieval::SourceKey key;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The reference points into the source, so it is valid only as long as the source is.
const std::string& title_of(const records::GroundedSource& source) {
  if (const auto* pack = std::get_if<records::GroundedSource::AvnoPack>(&source.source)) return pack->citation.title;
  return std::get<records::GroundedSource::LocalNote>(source.source).reference.title;
}

}  // namespace

std::set<std::string> distinctive_words(std::string_view text) { return distinctive_of(question_words(text)); }

std::set<retrieval::SourceKey> named_source_keys(std::string_view question,
                                                 std::span<const records::GroundedSource> earlier,
                                                 std::span<const records::GroundedExcerpt> excerpts) {
  const auto q = question_words(question);
  std::map<retrieval::SourceKey, std::set<std::string>> key_words;
  std::vector<TitleMention> mentions;
  auto visit = [&](const records::GroundedSource& source) {
    const auto key = retrieval::source_key(source);
    const auto title = question_words(title_of(source));
    auto words = distinctive_of(title);
    // A title made up only of generic or short words is never matched, or a plain "the policy"
    // would name a source. The match itself uses the full title, generic words included.
    if (!words.empty() && title.size() <= q.size()) {
      for (std::size_t i = 0; i + title.size() <= q.size(); ++i)
        if (std::equal(title.begin(), title.end(), q.begin() + static_cast<std::ptrdiff_t>(i)))
          mentions.push_back({key, i, i + title.size()});
    }
    if (const auto* note = std::get_if<records::GroundedSource::LocalNote>(&source.source))
      words.merge(distinctive_words(note->reference.document_id));
    // A source listed both earlier and among the excerpts shares one entry, so it does not compete
    // with itself for a unique word.
    key_words[key].merge(words);
  };
  for (const auto& source : earlier) visit(source);
  for (const auto& excerpt : excerpts) visit(excerpt.source);

  const auto qd = distinctive_of(q);
  std::set<retrieval::SourceKey> named;
  for (const auto& m : mentions) {
    const bool dominated = std::any_of(mentions.begin(), mentions.end(), [&](const TitleMention& n) {
      // Only a strictly longer title removes a mention. If "Travel policy Europe" occurs, "Travel
      // policy" inside it is dropped, while two sources with the same title both stay.
      return n.start <= m.start && n.end >= m.end && (n.end - n.start) > (m.end - m.start);
    });
    if (!dominated) named.insert(m.key);
  }
  for (const auto& [key, words] : key_words) {
    const bool own_word = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
      if (!qd.contains(w)) return false;
      // A word held by a second key decides nothing. With "Travel policy" and "Parking policy",
      // the word parking alone names the second source.
      return std::none_of(key_words.begin(), key_words.end(),
                          [&](const auto& other) { return other.first != key && other.second.contains(w); });
    });
    if (own_word) named.insert(key);
  }
  return named;
}

}  // namespace avno::conversation
