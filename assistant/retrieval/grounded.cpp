/*
 * Ranks pack and note search hits as excerpts and lays them out, within a byte budget, as one
 * marked context block with its sources and passages. build_grounded_excerpts checks, sorts and
 * converts the hits. build_knowledge_context puts earlier referenced passages in first, where a
 * single failure ends the build, and then fills the remaining room with excerpts; with no
 * references it hands over to build_excerpt_knowledge_context. Both collect their output in
 * Pieces, whose byte count limits the next piece, so earlier excerpts get room before later ones.
 */
#include "assistant/retrieval/grounded.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "assistant/config/knowledge_packs.h"
#include "assistant/retrieval/citation_label.h"
#include "assistant/retrieval/note_reference_check.h"
#include "assistant/retrieval/passage.h"
#include "assistant/retrieval/sha256_text.h"
#include "assistant/retrieval/source_identity.h"
#include "libs/core/utf8.h"

namespace avno::retrieval {
namespace {

using records::GroundedExcerpt;
using records::GroundedSource;

constexpr std::string_view kEvidenceDoesNotFit =
    "Previously requested evidence does not fit or is invalid; identify a narrower source or increase context";

KnowledgeError input(std::string_view text) { return KnowledgeError::InvalidInput(std::string(text)); }

// Maps a float to an integer with the same order. The bit patterns of negative floats grow with
// magnitude, so their lower 31 bits are flipped. -0.0 (0x80000000) becomes -1 and +0.0 becomes 0,
// so the two rank apart although == calls them equal.
std::int32_t order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

// Ends without a newline, since each piece brings its own blank line. The budget counts the sizes
// of header() and footer(), so finish must write exactly these texts.
std::string header() { return std::string(kContextBeginMarker) + "\n" + std::string(kContextInstruction); }
std::string footer() { return "\n" + std::string(kContextEndMarker); }

bool is_pack(const GroundedSource& s) { return std::holds_alternative<GroundedSource::AvnoPack>(s.source); }
// Throws std::bad_variant_access for a note, as reference_of does for a pack; callers test is_pack
// first.
const records::SourceCitation& citation_of(const GroundedSource& s) {
  return std::get<GroundedSource::AvnoPack>(s.source).citation;
}
const records::NoteSourceReference& reference_of(const GroundedSource& s) {
  return std::get<GroundedSource::LocalNote>(s.source).reference;
}

std::expected<std::string, KnowledgeError> piece_prefix(const GroundedSource& source) {
  auto heading = build_source_heading(source);
  if (!heading) return heading;
  return "\n\n# " + *heading + "\n";
}

// Sanitised, cut to `room` bytes at a character boundary, trimmed.
std::string fitted_text(std::string_view text, std::uint64_t room) {
  // The cut works on the cleaned text because cleaning can change the length. Trimming comes last
  // and only shortens, so the result never exceeds `room` and may be empty.
  const std::string clean = sanitize_source_text(text);
  return std::string(core::trim_unicode_space(cut_at_char_boundary(clean, room)));
}

std::expected<GroundedExcerpt, KnowledgeError> pack_excerpt(const PackSearchHit& h,
                                                           const std::vector<config::KnowledgePackEntry>& catalog) {
  const auto entry = std::find_if(catalog.begin(), catalog.end(),
                                  [&](const config::KnowledgePackEntry& e) { return e.stable_id == h.dataset_id; });
  if (entry == catalog.end()) return std::unexpected(input("unknown knowledge dataset ID"));
  auto title = citation_title(h.hit.title, h.hit.section);
  if (!title) return std::unexpected(title.error());
  // Label, credit and licence come from the catalogue entry, while title and address come from the
  // hit. The section is already joined into the title, as a pack citation has no field for it.
  records::SourceCitation citation{entry->stable_id, entry->label,       entry->credit,     std::move(*title),
                                   h.hit.source_url, entry->license_label, entry->license_url};
  return GroundedExcerpt{h.hit.locator, h.hit.score, {GroundedSource::AvnoPack{std::move(citation)}}, h.hit.text};
}

std::expected<GroundedExcerpt, KnowledgeError> note_excerpt(const NoteSearchHit& h) {
  auto title = normalize_citation_label(h.title, "note title");
  if (!title) return std::unexpected(title.error());
  std::optional<std::string> section;
  if (h.section) {
    auto s = normalize_citation_label(*h.section, "note section");
    if (!s) return std::unexpected(s.error());
    section = std::move(*s);
  }
  // The collection label stays unset here. Title and section are stored normalised, and the
  // reference is then checked in the form in which it is returned.
  records::NoteSourceReference reference{h.locator.collection_id, std::nullopt, h.locator.document_id,
                                         h.locator.indexed_revision, std::move(*title), std::move(section)};
  if (auto r = validate_note_citation_labels(reference); !r) return std::unexpected(input(r.error()));
  return GroundedExcerpt{{h.locator}, h.score, {GroundedSource::LocalNote{std::move(reference)}}, h.text};
}

// Higher score first; on a tie packs go before notes, then the identifying fields decide, so that
// the result does not hang on the order of the hits.
bool excerpt_before(const GroundedExcerpt& a, const GroundedExcerpt& b) {
  if (order_key(a.score) != order_key(b.score)) return order_key(a.score) > order_key(b.score);
  if (is_pack(a.source) != is_pack(b.source)) return is_pack(a.source);
  if (is_pack(a.source)) {
    const auto &ca = citation_of(a.source), &cb = citation_of(b.source);
    return std::tie(ca.dataset_id, ca.source_url, ca.title) < std::tie(cb.dataset_id, cb.source_url, cb.title);
  }
  const auto &ra = reference_of(a.source), &rb = reference_of(b.source);
  return std::tie(ra.collection_id, ra.document_id, ra.indexed_revision) <
         std::tie(rb.collection_id, rb.document_id, rb.indexed_revision);
}

// The pieces of a block being built, with their sources and passages.
struct Pieces {
  // The three vectors run in parallel: index j is the same piece in each. Change them together, as
  // append and refresh_piece do.
  std::vector<std::string> texts;
  std::vector<GroundedSource> sources;
  std::vector<records::IncludedPassage> passages;
  // Bytes counted so far. build_knowledge_context starts it at the size of header and footer,
  // while build_excerpt_knowledge_context leaves it at 0 and adds that size itself.
  std::uint64_t used = 0;

  std::optional<std::size_t> find(const records::PassageLocator& locator) const {
    for (std::size_t j = 0; j < passages.size(); ++j) {
      if (passages[j].locator == locator) return j;
    }
    return std::nullopt;
  }
  std::size_t count(bool pack) const {
    return static_cast<std::size_t>(std::count_if(sources.begin(), sources.end(),
                                                  [&](const GroundedSource& s) { return is_pack(s) == pack; }));
  }
  void append(std::string piece, const GroundedSource& source, records::IncludedPassage passage) {
    // The size is read before the move, which may leave `piece` empty.
    used += piece.size();
    texts.push_back(std::move(piece));
    sources.push_back(source);
    passages.push_back(std::move(passage));
  }
  // Consumes the object: sources and passages are moved out, so call it last, on an rvalue.
  KnowledgeContext finish() && {
    KnowledgeContext out{header(), std::move(sources), std::move(passages)};
    for (const std::string& t : texts) out.text += t;
    out.text += footer();
    return out;
  }
};

// Stops at the largest value instead of wrapping, so a huge sum cannot look small and pass a
// budget test.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Checks a referenced passage against its stored texts and includes it (or confirms the copy
// already included).
std::expected<void, KnowledgeError> include_referenced(Pieces& pieces, const records::ReferencedPassage& r,
                                                      std::uint64_t max_bytes) {
  const auto& ref = r.reference;
  if (!validate_included_passage(ref) || !locator_matches_source(ref.locator, r.source)) {
    return std::unexpected(input(kEvidenceDoesNotFit));
  }
  // Each span needs its own stored text at the same index; the loop below relies on equal counts.
  if (r.passages.size() != ref.spans.size()) return std::unexpected(input(kEvidenceDoesNotFit));
  for (std::size_t i = 0; i < ref.spans.size(); ++i) {
    const auto& span = ref.spans[i];
    // A span from byte 10 to byte 25 needs a stored text of exactly 15 bytes with the recorded
    // hash, so changed evidence is refused.
    if (r.passages[i].size() != span.end_utf8 - span.start_utf8 || sha256_hex(r.passages[i]) != span.text_sha256) {
      return std::unexpected(input(kEvidenceDoesNotFit));
    }
  }
  // A repeated reference adds no second piece. It must agree with the first in cleaning version,
  // spans and source, otherwise the build fails.
  if (const auto j = pieces.find(ref.locator)) {
    const auto& other = pieces.passages[*j];
    const bool same_spans = other.cleaning_version == ref.cleaning_version && other.spans.size() == ref.spans.size() &&
                            std::equal(ref.spans.begin(), ref.spans.end(), other.spans.begin(), [](const auto& a, const auto& b) {
                              return a.start_utf8 == b.start_utf8 && a.end_utf8 == b.end_utf8 &&
                                     a.text_sha256 == b.text_sha256;
                            });
    if (!same_spans || !same_source(r.source, pieces.sources[*j])) return std::unexpected(input(kEvidenceDoesNotFit));
    return {};
  }
  const bool pack = is_pack(r.source);
  // Packs and notes have separate limits. Going over one is an error here, whereas add_new_piece
  // just skips the excerpt.
  if (pieces.count(pack) >= (pack ? kMaxPackExcerpts : kMaxNotePieces)) return std::unexpected(input(kEvidenceDoesNotFit));
  auto prefix = piece_prefix(r.source);
  if (!prefix) return std::unexpected(prefix.error());
  std::string text;
  for (std::size_t i = 0; i < r.passages.size(); ++i) {
    // Marks the gap between two spans, so that separate parts of a passage do not read as
    // continuous text.
    if (i) text += kOmittedSourceText;
    text += r.passages[i];
  }
  std::string piece = *prefix + text;
  // Referenced text is included whole or not at all; it is never cut to fit.
  if (saturating_add(pieces.used, piece.size()) > max_bytes) return std::unexpected(input(kEvidenceDoesNotFit));
  pieces.append(std::move(piece), r.source, ref);
  return {};
}

// Replaces piece j by the excerpt's fresh text when it still holds every old span.
std::expected<void, KnowledgeError> refresh_piece(Pieces& pieces, std::size_t j, const GroundedExcerpt& e,
                                                 std::uint64_t max_bytes) {
  // An excerpt that does not qualify is no error: the piece already included stays as it was.
  if (!std::isfinite(e.score) || !locator_matches_source(e.locator, e.source) ||
      !same_source(e.source, pieces.sources[j]) || !passage_from_locator(pieces.passages[j], e.text)) {
    return {};
  }
  auto prefix = piece_prefix(pieces.sources[j]);
  if (!prefix) return std::unexpected(prefix.error());
  // The old piece gives its bytes back before the new one is measured. With a limit of 1000, 900
  // used, an old piece of 300 and a prefix of 50, the room is 1300 - 950 = 350; the new piece is
  // then at most 400 and the total 1000. 128 bits keep these sums from wrapping.
  const unsigned __int128 budget = static_cast<unsigned __int128>(max_bytes) + pieces.texts[j].size();
  const unsigned __int128 taken = static_cast<unsigned __int128>(pieces.used) + prefix->size();
  const std::uint64_t room = budget > taken ? static_cast<std::uint64_t>(std::min<unsigned __int128>(
                                                  budget - taken, std::numeric_limits<std::uint64_t>::max()))
                                            : 0;
  const std::string t = fitted_text(e.text, room);
  // The cut may have removed text that an old span points to; then the old piece is kept.
  for (const auto& span : pieces.passages[j].spans) {
    if (span.end_utf8 > t.size()) return {};
  }
  auto passage = full_text_passage(e.locator, t);
  if (!passage) return std::unexpected(passage.error());
  std::string piece = *prefix + t;
  // Must run before texts[j] is replaced, as it needs the old size. sources[j] stays, and the
  // heading was built from it.
  pieces.used = pieces.used - pieces.texts[j].size() + piece.size();
  pieces.texts[j] = std::move(piece);
  pieces.passages[j] = std::move(*passage);
  return {};
}

std::expected<void, KnowledgeError> add_new_piece(Pieces& pieces, const GroundedExcerpt& e, std::uint64_t max_bytes) {
  const bool pack = is_pack(e.source);
  // A full quota or a heading that does not fit skips the excerpt without an error, and does so
  // before its score and locator are checked.
  if (pieces.count(pack) >= (pack ? kMaxPackExcerpts : kMaxNotePieces)) return {};
  auto prefix = piece_prefix(e.source);
  if (!prefix) return std::unexpected(prefix.error());
  if (saturating_add(pieces.used, prefix->size()) > max_bytes) return {};
  if (!std::isfinite(e.score) || !locator_matches_source(e.locator, e.source)) {
    return std::unexpected(input(kEvidenceDoesNotFit));
  }
  // The budget test above keeps this subtraction from going below zero.
  const std::string t = fitted_text(e.text, max_bytes - pieces.used - prefix->size());
  // A heading without text below it is not worth including, so the excerpt is skipped.
  if (t.empty()) return {};
  auto passage = full_text_passage(e.locator, t);
  if (!passage) return std::unexpected(passage.error());
  pieces.append(*prefix + t, e.source, std::move(*passage));
  return {};
}

}  // namespace

std::expected<std::vector<GroundedExcerpt>, KnowledgeError> build_grounded_excerpts(
    std::vector<PackSearchHit> pack_hits, std::vector<NoteSearchHit> note_hits, std::uint64_t note_limit) {
  const std::vector<config::KnowledgePackEntry> catalog = config::knowledge_pack_catalog();
  // One non-finite score refuses the whole call, even for a hit that the cut below would drop.
  for (const auto& h : pack_hits) {
    if (!std::isfinite(h.hit.score)) return std::unexpected(input("Pack hit score must be finite"));
  }
  std::stable_sort(pack_hits.begin(), pack_hits.end(), [](const PackSearchHit& a, const PackSearchHit& b) {
    if (order_key(a.hit.score) != order_key(b.hit.score)) return order_key(a.hit.score) > order_key(b.hit.score);
    return std::tie(a.dataset_id, a.hit.title, a.hit.source_url) < std::tie(b.dataset_id, b.hit.title, b.hit.source_url);
  });
  // The cut follows the sort, so the best hits remain, and only these are looked up in the
  // catalogue: an unknown dataset further down causes no error.
  if (pack_hits.size() > kMaxPackExcerpts) pack_hits.resize(kMaxPackExcerpts);
  std::vector<GroundedExcerpt> out;
  for (const auto& h : pack_hits) {
    auto e = pack_excerpt(h, catalog);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  for (const auto& h : note_hits) {
    if (!std::isfinite(h.score)) return std::unexpected(input("Notes hit score must be finite"));
  }
  std::stable_sort(note_hits.begin(), note_hits.end(), [](const NoteSearchHit& a, const NoteSearchHit& b) {
    if (order_key(a.score) != order_key(b.score)) return order_key(a.score) > order_key(b.score);
    // An absent section orders before every present one.
    return std::tie(a.locator.collection_id, a.locator.document_id, a.section, a.text) <
           std::tie(b.locator.collection_id, b.locator.document_id, b.section, b.text);
  });
  // A limit of 0 gives no notes, though their scores have still been checked.
  for (std::size_t i = 0; i < note_hits.size() && i < note_limit; ++i) {
    auto e = note_excerpt(note_hits[i]);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  // Each list was sorted on its own; this merges packs and notes into one ranking.
  std::stable_sort(out.begin(), out.end(), excerpt_before);
  return out;
}

std::expected<std::string, KnowledgeError> build_source_heading(const GroundedSource& source) {
  if (!is_pack(source)) {
    const auto& ref = reference_of(source);
    if (auto r = validate_note_citation_labels(ref); !r) return std::unexpected(input(r.error()));
    auto title = citation_title(ref.title, ref.section);
    if (!title) return title;
    return *title + " (Your Notes \u00b7 " + ref.document_id + ")";
  }
  const auto& citation = citation_of(source);
  auto title = normalize_citation_label(citation.title, "Pack title");
  if (!title) return title;
  auto label = normalize_citation_label(citation.dataset_label, "Pack label");
  if (!label) return label;
  return *title + " (Avno Pack \u00b7 " + *label + ")";
}

std::expected<std::optional<KnowledgeContext>, KnowledgeError> build_excerpt_knowledge_context(
    const std::vector<GroundedExcerpt>& excerpts, std::uint64_t max_bytes) {
  // Nothing to show is an empty optional, not an error; the same holds when no excerpt fits.
  if (excerpts.empty() || max_bytes == 0) return std::optional<KnowledgeContext>();
  for (const auto& e : excerpts) {
    if (!std::isfinite(e.score)) return std::unexpected(input("grounded excerpt score must be finite"));
  }
  Pieces pieces;
  const std::uint64_t frame = header().size() + footer().size();
  for (const auto& e : excerpts) {
    // The first excerpt for a passage wins, and later ones with the same locator are ignored.
    if (pieces.find(e.locator)) continue;
    if (!locator_matches_source(e.locator, e.source)) return std::unexpected(input("passage locator does not match its source"));
    auto prefix = piece_prefix(e.source);
    if (!prefix) return std::unexpected(prefix.error());
    const std::uint64_t so_far = frame + pieces.used;
    if (so_far > std::numeric_limits<std::uint64_t>::max() - prefix->size()) {
      return std::unexpected(input("grounded context byte budget overflow"));
    }
    const std::uint64_t need = so_far + prefix->size();
    // Goes on rather than stopping, because a later excerpt with a shorter heading may still fit.
    // Past this test, max_bytes - need cannot go below zero.
    if (need > max_bytes) continue;
    const std::string t = fitted_text(e.text, max_bytes - need);
    if (t.empty()) continue;
    auto passage = full_text_passage(e.locator, t);
    if (!passage) return std::unexpected(passage.error());
    pieces.append(*prefix + t, e.source, std::move(*passage));
  }
  if (pieces.texts.empty()) return std::optional<KnowledgeContext>();
  return std::optional<KnowledgeContext>(std::move(pieces).finish());
}

std::expected<std::optional<KnowledgeContext>, KnowledgeError> build_knowledge_context(
    const std::vector<records::ReferencedPassage>& referenced, const std::vector<GroundedExcerpt>& excerpts,
    std::uint64_t max_bytes) {
  if (referenced.empty()) return build_excerpt_knowledge_context(excerpts, max_bytes);
  if (referenced.size() > kMaxReferencedPassages) return std::unexpected(input(kEvidenceDoesNotFit));
  Pieces pieces;
  // The frame is counted from the start, so `used` is the size of the finished block and can be
  // compared directly with max_bytes.
  pieces.used = header().size() + footer().size();
  for (const auto& r : referenced) {
    if (auto ok = include_referenced(pieces, r, max_bytes); !ok) return std::unexpected(ok.error());
  }
  // Excerpts that refresh a referenced passage first, in the referenced order; then the rest.
  std::vector<const GroundedExcerpt*> ordered;
  // Keeps an excerpt from being queued twice when two references share a locator.
  std::vector<bool> taken(excerpts.size(), false);
  for (const auto& r : referenced) {
    for (std::size_t i = 0; i < excerpts.size(); ++i) {
      if (!taken[i] && excerpts[i].locator == r.reference.locator) {
        ordered.push_back(&excerpts[i]);
        taken[i] = true;
      }
    }
  }
  for (std::size_t i = 0; i < excerpts.size(); ++i) {
    if (!taken[i]) ordered.push_back(&excerpts[i]);
  }
  for (const GroundedExcerpt* e : ordered) {
    // Refreshes run before additions, so a referenced passage can grow into free room before new
    // excerpts take it. A repeated locator among the new excerpts also lands in refresh_piece,
    // since the first one has already been added.
    auto step = pieces.find(e->locator) ? refresh_piece(pieces, *pieces.find(e->locator), *e, max_bytes)
                                        : add_new_piece(pieces, *e, max_bytes);
    if (!step) return std::unexpected(step.error());
  }
  // Always holds a context here, as the references are not empty and each of them was included or
  // the build had failed.
  return std::optional<KnowledgeContext>(std::move(pieces).finish());
}

}  // namespace avno::retrieval
