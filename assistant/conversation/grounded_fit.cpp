/*
 * Fits the sources chosen for an answer into the prompt by building candidate blocks and measuring
 * the prompt with each. Pinned passages come first, then current excerpts, then earlier passages
 * that were not selected, then all current excerpts once more. Each stage hands its last fitting
 * block to the next as the fallback, so a later stage cannot end with one over the limit. A
 * finished block can then be turned into a record whose digest and fingerprints decide whether an
 * earlier question's anchor is used again.
 */
#include "assistant/conversation/grounded_fit.h"

#include <algorithm>
#include <limits>

#include <openssl/sha.h>

#include "assistant/conversation/history.h"
#include "libs/json/schema.h"
#include "libs/json/writer.h"
#include "assistant/retrieval/passage.h"
#include "assistant/retrieval/source_identity.h"

namespace avno::conversation {

namespace {

constexpr auto kNoByteLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxAllowance = 1500;
constexpr const char* kNotCovered = "Fitted source coverage could not be verified";

using Block = std::optional<retrieval::KnowledgeContext>;

// The count is for the whole prompt with this block, not for the block alone, so it can be
// compared with the limit directly.
struct Measured {
  Block block;
  std::uint64_t tokens = 0;
};

struct Shrunk {
  Measured best;
  bool shrunk = false;
};

// The sizes must be compared before std::equal, which takes no end for the second range and would
// read past it if b had fewer spans. Spans have to match in order, by offsets and hash.
bool same_reference(const records::IncludedPassage& a, const records::IncludedPassage& b) {
  return a.cleaning_version == b.cleaning_version && a.locator == b.locator && a.spans.size() == b.spans.size() &&
         std::equal(a.spans.begin(), a.spans.end(), b.spans.begin(), [](const auto& x, const auto& y) {
           return x.start_utf8 == y.start_utf8 && x.end_utf8 == y.end_utf8 && x.text_sha256 == y.text_sha256;
         });
}

Prepared<Block> block_of(const std::vector<records::ReferencedPassage>& pinned,
                         const std::vector<records::GroundedExcerpt>& excerpts, std::uint64_t max_bytes) {
  auto built = retrieval::build_knowledge_context(pinned, excerpts, max_bytes);
  if (!built) return std::unexpected(PreparationError::failed(built.error().message()));
  return std::move(*built);
}

// No block counts as zero bytes, so a search with an empty fallback starts from zero.
std::uint64_t text_size(const Block& block) { return block ? block->text.size() : 0; }

// Holds references only, so the request and the services must outlive it.
class Measurer {
 public:
  Measurer(const FitRequest& request, PreparationServices& services) : request_(request), services_(services) {}

  Prepared<std::uint64_t> operator()(const std::string& current, const Block& block) const {
    auto texts = compose_grounded_prompt(request_.knowledge_in_user_message, request_.system, current, block);
    auto messages = compose_prompt_messages(texts.system, std::nullopt, {}, texts.current);
    // Checked before the count to avoid useless work, and again after it, so that a count finished
    // after the preparation stopped being current is not used.
    if (auto ok = services_.still_current(); !ok) return std::unexpected(ok.error());
    auto count = services_.measure(messages, request_.tools);
    if (!count) return std::unexpected(count.error());
    if (auto ok = services_.still_current(); !ok) return std::unexpected(ok.error());
    return *count;
  }

 private:
  const FitRequest& request_;
  PreparationServices& services_;
};

// Returns the whole block if it fits, else searches for the largest byte limit whose block does.
// The fallback must already be within the token limit, because it is returned unmeasured when no
// larger block fits.
Prepared<Shrunk> shrink_knowledge_block(const std::vector<records::ReferencedPassage>& pinned,
                                        const std::vector<records::GroundedExcerpt>& excerpts,
                                        std::uint64_t max_bytes, Measured fallback, std::uint64_t limit,
                                        const std::string& current, const Measurer& measure) {
  auto whole = block_of(pinned, excerpts, max_bytes);
  if (!whole) return std::unexpected(whole.error());
  auto tokens = measure(current, *whole);
  if (!tokens) return std::unexpected(tokens.error());
  if (*tokens <= limit) return Shrunk{Measured{std::move(*whole), *tokens}, false};
  std::uint64_t low = text_size(fallback.block), high = text_size(*whole);
  Measured best = std::move(fallback);
  // `best` fits throughout, and `high` is a size found to be over. With a fallback of 100 bytes
  // and a whole block of 400, the first try is 250: if over, 175 comes next, if it fits, 325. The
  // loop ends when the bounds are adjacent, and does not run at all if the fallback is as large as
  // the whole block.
  while (low + 1 < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    auto block = block_of(pinned, excerpts, mid);
    if (!block) return std::unexpected(block.error());
    auto t = measure(current, *block);
    if (!t) return std::unexpected(t.error());
    if (*t > limit) {
      high = mid;
    } else {
      best = Measured{std::move(*block), *t};
      low = mid;
    }
  }
  return Shrunk{std::move(best), true};
}

std::optional<records::ReferencedPassage> covering(const GroundingSelection& selection,
                                                   const records::IncludedPassage& j,
                                                   const records::GroundedSource& m) {
  for (const auto& x : selection.ordered_excerpts) {
    // The same passage can be cited under different sources, so both locator and source must
    // agree. If the texts cannot be taken from this excerpt, the search goes on to the next.
    if (x.locator != j.locator || !retrieval::same_source(x.source, m)) continue;
    if (auto texts = retrieval::passage_from_locator(j, x.text)) return records::ReferencedPassage{j, m, std::move(*texts)};
  }
  auto matches = [&](const records::ReferencedPassage& r) {
    return same_reference(r.reference, j) && retrieval::same_source(r.source, m);
  };
  // A CurrentPassage leaves r null and is passed over here; its text can only be found through the
  // ordered excerpts above.
  for (const auto& p : selection.selected) {
    const records::ReferencedPassage* r = nullptr;
    if (const auto* h = std::get_if<HistoricalPassage>(&p)) r = &h->passage;
    if (const auto* f = std::get_if<RefreshedPassage>(&p)) r = &f->passage;
    if (r && matches(*r)) return records::ReferencedPassage{j, m, r->passages};
  }
  for (const auto& r : selection.unselected_history)
    if (matches(r)) return records::ReferencedPassage{j, m, r.passages};
  return std::nullopt;
}

}  // namespace

PromptTexts compose_grounded_prompt(bool knowledge_in_user_message, std::string system, std::string current,
                                    const std::optional<retrieval::KnowledgeContext>& block) {
  if (!block) return {std::move(system), std::move(current)};
  if (knowledge_in_user_message) return {std::move(system), block->text + "\n\n" + current};
  return {std::move(system) + "\n\n" + block->text, std::move(current)};
}

std::expected<records::ReferencedPassage, std::string> render_source_excerpt(const SelectedPassage& passage) {
  if (const auto* h = std::get_if<HistoricalPassage>(&passage)) return h->passage;
  if (const auto* c = std::get_if<CurrentPassage>(&passage)) {
    const std::string text = retrieval::sanitize_source_text(c->excerpt.text);
    if (text.empty()) return std::unexpected(std::string("Current source has no usable text"));
    // One character is enough: the block builder lengthens it from the excerpt of the same passage.
    std::size_t len = 1;
    while (len < text.size() && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) ++len;
    // The cut keeps a whole UTF-8 character, as continuation bytes have the top bits 10. For "éa",
    // bytes C3 A9 61, the length goes from 1 to 2 and stops at 61.
    const std::string head = text.substr(0, len);
    auto reference = retrieval::full_text_passage(c->excerpt.locator, head);
    if (!reference) return std::unexpected(reference.error().message());
    return records::ReferencedPassage{std::move(*reference), c->excerpt.source, {head}};
  }
  const auto& f = std::get<RefreshedPassage>(passage);
  const auto& r = f.passage;
  // back() below needs at least one span.
  if (r.reference.spans.empty()) return std::unexpected(std::string("Historical source has no verified spans"));
  const std::uint64_t end = r.reference.spans.back().end_utf8;
  std::uint64_t joined = 0;
  for (std::size_t i = 0; i < r.passages.size(); ++i)
    joined += r.passages[i].size() + (i > 0 ? retrieval::kOmittedSourceText.size() : 0);
  // Keeps the separate passages unless one unbroken prefix is shorter. Take spans 0-10 and 12-20
  // and a marker of 5 bytes: joined they need 23 bytes, so the first 20 bytes of the text are
  // pinned instead. With spans 0-10 and 500-520 they need 35 against 520 and stay.
  if (end >= joined) return r;
  const std::string text = retrieval::sanitize_source_text(f.excerpt.text);
  const std::string prefix = text.substr(0, std::min<std::uint64_t>(end, text.size()));
  auto reference = retrieval::full_text_passage(f.excerpt.locator, prefix);
  if (!reference) return std::unexpected(reference.error().message());
  return records::ReferencedPassage{std::move(*reference), r.source, {prefix}};
}

std::expected<std::vector<records::ReferencedPassage>, std::string> fitted_referenced_passages(
    const GroundingSelection& selection, const std::optional<retrieval::KnowledgeContext>& block) {
  std::vector<records::ReferencedPassage> out;
  if (!block) return out;
  const std::size_t n = std::min(block->included_passages.size(), block->sources.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Passage i belongs to source i, so the two lists are read in step. One pair without a backing
    // text fails the whole block.
    auto found = covering(selection, block->included_passages[i], block->sources[i]);
    if (!found) return std::unexpected(std::string(kNotCovered));
    out.push_back(std::move(*found));
  }
  return out;
}

Prepared<FittedGrounding> fit_grounded_context(const GroundingSelection& selection, const FitRequest& request,
                                               PreparationServices& services) {
  const Measurer measure(request, services);
  const std::string& current = request.current;
  auto base = measure(current, std::nullopt);
  if (!base) return std::unexpected(base.error());
  if (*base > request.budget) return std::unexpected(PreparationError::current_too_long());
  // Cannot wrap, since a base over the budget has returned above.
  const std::uint64_t room = request.budget - *base;

  std::vector<records::ReferencedPassage> pins;
  std::vector<records::GroundedExcerpt> excerpts;
  for (const auto& p : selection.selected) {
    auto pin = render_source_excerpt(p);
    if (!pin) return std::unexpected(PreparationError::failed(std::move(pin.error())));
    // One pin is added for each selected passage, so index i means the same source in both lists.
    // The loop that collects kept_excerpts relies on this.
    pins.push_back(std::move(*pin));
    if (const auto* x = selected_excerpt(p)) excerpts.push_back(*x);
  }
  auto full_block = block_of(pins, excerpts, kNoByteLimit);
  if (!full_block) return std::unexpected(full_block.error());
  auto full = measure(current, *full_block);
  if (!full) return std::unexpected(full.error());
  // Guards the unsigned subtraction in case the prompt with the block does not count more tokens
  // than without it.
  const std::uint64_t cost = *full > *base ? *full - *base : 0;
  // Knowledge gets a quarter of the budget up to 1500 tokens, or the full cost of the selected
  // sources if higher, but never more than the room. With budget 8000 and base 3000, a cost of 900
  // gives 1500, a cost of 2600 gives 2600, and a cost of 6000 gives 5000.
  const std::uint64_t allowance = std::min(std::max(std::min(request.budget / 4, kMaxAllowance), cost), room);
  const std::uint64_t limit = std::min(*base + allowance, request.budget);

  std::size_t k = pins.size();
  Measured fallback;
  for (;;) {
    std::vector<records::ReferencedPassage> head(pins.begin(), pins.begin() + static_cast<std::ptrdiff_t>(k));
    // Built without excerpts, so the pins stay in their short form and a source is dropped only if
    // even that is too large.
    auto block = block_of(head, {}, kNoByteLimit);
    if (!block) return std::unexpected(block.error());
    auto tokens = measure(current, *block);
    if (!tokens) return std::unexpected(tokens.error());
    if (text_size(*block) <= selection.max_utf8_bytes && *tokens <= limit) {
      fallback = Measured{std::move(*block), *tokens};
      break;
    }
    if (k == 0) return std::unexpected(PreparationError::current_too_long());
    --k;
  }
  const std::vector<records::ReferencedPassage> kept(pins.begin(), pins.begin() + static_cast<std::ptrdiff_t>(k));
  // Only excerpts of the kept pins take part in this pass, so the sources that remain are
  // lengthened before others get room.
  std::vector<records::GroundedExcerpt> kept_excerpts;
  for (std::size_t i = 0; i < k; ++i)
    if (const auto* x = selected_excerpt(selection.selected[i])) kept_excerpts.push_back(*x);
  auto first = shrink_knowledge_block(kept, kept_excerpts, selection.max_utf8_bytes, std::move(fallback), limit,
                                      current, measure);
  if (!first) return std::unexpected(first.error());

  auto result = [&](Measured chosen, bool trimmed) {
    FittedGrounding fitted;
    fitted.knowledge_tokens = chosen.tokens > *base ? chosen.tokens - *base : 0;
    fitted.knowledge = std::move(chosen.block);
    fitted.trimmed = trimmed;
    return fitted;
  };
  // The block had to be cut to meet the token limit, so no room is left for unselected passages.
  if (first->shrunk) return result(std::move(first->best), true);

  // Turns the fitted block back into pins, so that the following steps add to what it already
  // shows.
  auto covered = fitted_referenced_passages(selection, first->best.block);
  if (!covered) return std::unexpected(PreparationError::failed(std::move(covered.error())));
  Measured best = std::move(first->best);
  // Tries each passage in turn and takes it out again if the block is too large, so a shorter one
  // later in the list can still fit. The byte check comes first because it needs no token count.
  for (const auto& r : selection.unselected_history) {
    covered->push_back(r);
    auto block = block_of(*covered, {}, kNoByteLimit);
    if (!block) return std::unexpected(block.error());
    if (text_size(*block) > selection.max_utf8_bytes) {
      covered->pop_back();
      continue;
    }
    auto tokens = measure(current, *block);
    if (!tokens) return std::unexpected(tokens.error());
    if (*tokens > limit) {
      covered->pop_back();
      continue;
    }
    best = Measured{std::move(*block), *tokens};
  }
  // Offers every current excerpt, including those of sources dropped earlier. `best` is the
  // fallback and has been measured within the limit.
  auto final_fill = shrink_knowledge_block(*covered, selection.ordered_excerpts, selection.max_utf8_bytes,
                                           std::move(best), limit, current, measure);
  if (!final_fill) return std::unexpected(final_fill.error());
  // A dropped source counts as trimmed even if this last pass brought its excerpt back.
  return result(std::move(final_fill->best), k < selection.selected.size() || final_fill->shrunk);
}

BlockDigest knowledge_context_digest(const retrieval::KnowledgeContext& knowledge) {
  // Key order and compact form are part of the digest: changing either would make digests kept
  // from earlier turns stop matching.
  json::Writer w;
  w.begin_object();
  w.key("text");
  w.string(knowledge.text);
  w.key("sources");
  w.raw(json::to_text(knowledge.sources));
  w.key("included_passages");
  w.raw(json::to_text(knowledge.included_passages));
  w.end_object();
  const std::string compact = w.take();
  BlockDigest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(compact.data()), compact.size(), digest.data());
  return digest;
}

Prepared<GroundedContextRecord> build_grounded_context_record(const retrieval::KnowledgeContext& knowledge,
                                                              const std::optional<GroundingAnchor>& previous,
                                                              std::span<const HistoryMessage> history) {
  if (history.empty()) return std::unexpected(PreparationError::invalid_history());
  GroundedContextRecord record{knowledge.text, history_fingerprint(history), history.back().id,
                               knowledge_context_digest(knowledge), std::nullopt};
  // Any mismatch here only leaves `previous` empty; the record is still returned and stands on the
  // current question alone.
  if (previous && previous->digest == record.digest) {
    auto question = std::find_if(history.begin(), history.end(), [&](const HistoryMessage& m) {
      return m.sender == Sender::user && m.id == previous->message_id;
    });
    if (question != history.end()) {
      const auto j = static_cast<std::size_t>(question - history.begin());
      if (history_fingerprint(history.first(j + 1)) == previous->prefix_fingerprint) record.previous = previous;
    }
  }
  return record;
}

GroundedContext grounded_context_of(const GroundedContextRecord& record) {
  GroundedContext context;
  context.text.text = record.text;
  if (record.previous) context.text.earlier_question = record.previous->message_id;
  // The current anchor is set even when the text is attached to an earlier question.
  context.current_evidence = GroundingAnchor{record.prefix_fingerprint, record.message_id, record.digest};
  context.earlier_evidence = record.previous;
  return context;
}

}  // namespace avno::conversation
