/*
 * Decides which candidate passages an answer gets and in what order. Earlier passages are grouped
 * by source, current hits refresh or join those groups, and the groups are ranked by what the
 * question names and whether it wants the history. The groups are then flattened into items that
 * compete for the note and pack places. Winners are selected, and earlier passages that were
 * excluded within the limits are kept apart. The hits themselves are all returned, reordered to
 * follow the items.
 */
#include "assistant/conversation/grounding_selection.h"

#include <algorithm>
#include <limits>
#include <set>

#include "assistant/conversation/cues.h"
#include "assistant/conversation/grounding_candidates.h"
#include "assistant/conversation/source_names.h"
#include "assistant/retrieval/grounded.h"
#include "assistant/retrieval/passage.h"
#include "assistant/retrieval/source_identity.h"

namespace avno::conversation {

namespace {

using retrieval::SourceKey;
// As the largest index it also works as a sort key: whatever was not found goes behind everything
// that was.
constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();

struct Group {
  SourceKey key;
  std::vector<SelectedPassage> passages;
};

// The flags and the group index form the sort key. `later` marks passages after the first of their
// group.
struct Item {
  bool excluded = false;
  bool later = false;
  std::size_t group = 0;
  SelectedPassage passage;
};

bool selection_is_pack(const records::GroundedSource& source) {
  return std::holds_alternative<records::GroundedSource::AvnoPack>(source.source);
}

bool has_text(const records::GroundedExcerpt& excerpt) {
  return !retrieval::sanitize_source_text(excerpt.text).empty();
}

std::size_t locator_position(const std::vector<records::GroundedExcerpt>& ordered,
                             const records::PassageLocator& locator) {
  for (std::size_t i = 0; i < ordered.size(); ++i)
    if (ordered[i].locator == locator) return i;
  return kNowhere;
}

std::size_t key_position(const std::vector<records::GroundedExcerpt>& ordered, const SourceKey& key) {
  for (std::size_t i = 0; i < ordered.size(); ++i)
    if (retrieval::source_key(ordered[i].source) == key) return i;
  return kNowhere;
}

// Adds an empty group when the key is new, so callers make sure that a passage will follow. The
// reference lasts until the next group is added, since growing the vector may move its elements.
Group& group_of(std::vector<Group>& groups, const SourceKey& key) {
  for (auto& g : groups)
    if (g.key == key) return g;
  return groups.emplace_back(Group{key, {}});
}

// A matching historical passage becomes refreshed; true when some passage already has the locator.
bool refresh_existing(std::vector<Group>& groups, const records::GroundedExcerpt& x) {
  for (auto& g : groups)
    for (auto& p : g.passages) {
      if (selected_locator(p) != x.locator) continue;
      // `h` points into `p`. The new value is fully built, with the earlier passage moved out,
      // before the assignment destroys what `h` points to.
      if (auto* h = std::get_if<HistoricalPassage>(&p);
          h && retrieval::same_source(h->passage.source, x.source) &&
          retrieval::passage_from_locator(h->passage.reference, x.text))
        p = RefreshedPassage{x, std::move(h->passage)};
      // Also reached when the source or text no longer matches: the earlier passage then stays
      // historical, and the caller skips the hit instead of adding a second passage with that
      // locator.
      return true;
    }
  return false;
}

}  // namespace

// The reference points into `passage` and is valid no longer than it. The lambda's explicit return
// type keeps it from returning a copy.
const records::PassageLocator& selected_locator(const SelectedPassage& passage) {
  return std::visit([](const auto& p) -> const records::PassageLocator& {
    if constexpr (std::is_same_v<std::decay_t<decltype(p)>, HistoricalPassage>) return p.passage.reference.locator;
    else return p.excerpt.locator;
  }, passage);
}

// A refreshed passage answers with its earlier source, which passed same_source against the hit's.
const records::GroundedSource& selected_source(const SelectedPassage& passage) {
  return std::visit([](const auto& p) -> const records::GroundedSource& {
    if constexpr (std::is_same_v<std::decay_t<decltype(p)>, CurrentPassage>) return p.excerpt.source;
    else return p.passage.source;
  }, passage);
}

// Null for a historical passage.
const records::GroundedExcerpt* selected_excerpt(const SelectedPassage& passage) {
  if (const auto* c = std::get_if<CurrentPassage>(&passage)) return &c->excerpt;
  if (const auto* r = std::get_if<RefreshedPassage>(&passage)) return &r->excerpt;
  return nullptr;
}

std::expected<GroundingSelection, std::string> select_grounding_candidates(
    const records::GroundingCandidates& candidates, std::optional<std::string_view> question) {
  if (auto valid = validate_grounding_candidates(candidates); !valid) return std::unexpected(std::move(valid.error()));
  // An absent question and one over 6144 bytes are treated alike: nothing counts as named, no hit
  // is added and the groups are not reordered.
  const bool usable = question && question->size() <= kMaxUsableQuestionBytes;
  const std::string_view q = usable ? *question : std::string_view{};
  const auto& referenced = candidates.referenced;
  const auto& searched = candidates.searched;

  std::vector<records::GroundedSource> earlier;
  for (const auto& r : referenced) earlier.push_back(r.source);
  const auto named = named_source_keys(q, earlier, searched);
  std::set<SourceKey> history;
  for (const auto& r : referenced) history.insert(retrieval::source_key(r.source));

  const bool any_text = std::any_of(searched.begin(), searched.end(), has_text);
  bool history_wanted = false;
  if (!history.empty()) {
    const bool named_hit = std::any_of(searched.begin(), searched.end(), [&](const auto& x) {
      return named.contains(retrieval::source_key(x.source));
    });
    // A comparison wants the history if a hit's source is named; so does a question that points
    // back. Otherwise earlier passages are wanted just when no hit has usable text.
    if (usable && is_comparison_question(q) && named_hit) history_wanted = true;
    else if (usable && refers_to_earlier_context(q)) history_wanted = true;
    else history_wanted = !any_text;
  }

  // Hits of passages an earlier answer already cites go after the new ones.
  std::vector<records::GroundedExcerpt> ordered = searched;
  std::stable_partition(ordered.begin(), ordered.end(), [&](const records::GroundedExcerpt& x) {
    return std::none_of(referenced.begin(), referenced.end(),
                        [&](const auto& r) { return r.reference.locator == x.locator; });
  });

  std::vector<Group> groups;
  for (const auto& r : referenced) {
    auto& g = group_of(groups, retrieval::source_key(r.source));
    // Two earlier answers may cite the same passage; the first copy is kept.
    const bool present = std::any_of(g.passages.begin(), g.passages.end(), [&](const SelectedPassage& p) {
      return selected_locator(p) == r.reference.locator;
    });
    if (!present) g.passages.push_back(HistoricalPassage{r});
  }
  for (const auto& x : ordered) {
    if (refresh_existing(groups, x)) continue;
    const auto key = retrieval::source_key(x.source);
    const bool grouped = std::any_of(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    // A hit of a named source always qualifies. Others need some history, and then either nothing
    // is named or their source already has a group. For example, with Mars cited and Venus named,
    // a new Mars hit is added but an Earth hit is not.
    const bool add = usable && (named.contains(key) || (!history.empty() && (named.empty() || grouped)));
    if (add && has_text(x)) group_of(groups, key).passages.push_back(CurrentPassage{x});
  }

  std::optional<SourceKey> anchor;
  if (usable) {
    for (auto& g : groups)
      std::stable_sort(g.passages.begin(), g.passages.end(), [&](const auto& a, const auto& b) {
        // Passages that a hit also found come first, in hit order; those without a hit keep their
        // order behind them.
        return locator_position(ordered, selected_locator(a)) < locator_position(ordered, selected_locator(b));
      });
    // The anchor is the first cited source that the question names, else the first cited one. A
    // named anchor already ranks 0, so rank 1 is used just when no cited source is named.
    for (const auto& r : referenced)
      if (named.contains(retrieval::source_key(r.source))) {
        anchor = retrieval::source_key(r.source);
        break;
      }
    if (!anchor && !referenced.empty()) anchor = retrieval::source_key(referenced.front().source);
    // Lower pairs come first and ties keep their order. With history wanted, a cited source whose
    // first hit is at position 3 gets {2, 3}, ahead of a cited source without hits at {3, 0}.
    auto rank = [&](const Group& g) -> std::pair<int, std::size_t> {
      const std::size_t at = key_position(ordered, g.key);
      if (named.contains(g.key)) return {0, 0};
      if (history_wanted) {
        if (anchor && *anchor == g.key) return {1, 0};
        if (history.contains(g.key)) return at != kNowhere ? std::pair<int, std::size_t>{2, at} : std::pair<int, std::size_t>{3, 0};
      }
      if (at != kNowhere && named.empty()) return {4, at};
      return {5, 0};
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) { return rank(a) < rank(b); });
  }

  std::vector<Item> items;
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const auto& g = groups[gi];
    const bool included = !usable || named.contains(g.key) || (history_wanted && history.contains(g.key));
    for (std::size_t pi = 0; pi < g.passages.size(); ++pi) {
      const auto& p = g.passages[pi];
      // With nothing named and history not wanted, current and refreshed passages stay in and
      // purely historical ones are excluded. As soon as a source is named or history is wanted,
      // groups that are not included are excluded whole.
      const bool excluded =
          !included && (history_wanted || !named.empty() || std::holds_alternative<HistoricalPassage>(p));
      items.push_back(Item{excluded, pi > 0, gi, p});
    }
  }
  // Sources take turns: groups A and B with two passages each give A1, B1, A2, B2, so a second
  // passage cannot take the place of another source's first. Excluded items come after all the
  // others.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::tie(a.excluded, a.later, a.group) < std::tie(b.excluded, b.later, b.group);
  });
  auto item_position = [&](const records::GroundedExcerpt& x) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (selected_locator(items[i].passage) == x.locator) return i;
    return kNowhere;
  };
  // This has to run before the loop below, which moves passages out of the items whose locators
  // are read here. Hits without an item go last.
  std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
    return item_position(a) < item_position(b);
  });

  GroundingSelection selection;
  std::size_t notes = 0, packs = 0;
  for (auto& item : items) {
    // `count` is a reference to one of the two counters, and its address tells which limit
    // applies.
    auto& count = selection_is_pack(selected_source(item.passage)) ? packs : notes;
    const std::size_t limit = &count == &packs ? retrieval::kMaxPackExcerpts : retrieval::kMaxNotePieces;
    // Excluded items use up places too, and an item past its limit goes nowhere. With two pack
    // passages selected, an excluded earlier pack passage is not kept for fitting.
    if (count >= limit) continue;
    ++count;
    if (!item.excluded) {
      selection.selected.push_back(std::move(item.passage));
    } else if (auto* h = std::get_if<HistoricalPassage>(&item.passage)) {
      // An excluded refreshed passage gives back its earlier form. An excluded current one goes
      // into neither list but is still among the ordered excerpts.
      selection.unselected_history.push_back(std::move(h->passage));
    } else if (auto* r = std::get_if<RefreshedPassage>(&item.passage)) {
      selection.unselected_history.push_back(std::move(r->passage));
    }
  }
  selection.ordered_excerpts = std::move(ordered);
  selection.max_utf8_bytes = candidates.max_utf8_bytes;
  return selection;
}

}  // namespace avno::conversation
