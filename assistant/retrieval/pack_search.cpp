/*
 * Finds the best rows of a pack by scoring its vectors, and turns chosen rows into hits with their
 * text. search_pack_vectors has rank_pack_rows split vectors.i8 among a few threads, each with its
 * own heap, and merge what they kept; read_pack_rows then decompresses just the metadata blocks
 * that hold the winners. Each hit's locator carries the digest from pack_text_revision, and
 * load_pack_passage later accepts a locator only while that digest matches. Calls share the
 * PackIndex and its file locks, which are not held while scoring.
 */
#include "assistant/retrieval/pack_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <zstd.h>

#include "assistant/retrieval/pack_file_io.h"
#include "assistant/retrieval/pack_format.h"
#include "assistant/retrieval/score_kernel.h"
#include "assistant/retrieval/sha256_text.h"
#include "libs/core/utf8.h"

namespace avno::retrieval {
namespace {

KnowledgeError search_invalid(std::string text) { return KnowledgeError::InvalidPack(std::move(text)); }

// Bytes read at one time: a group of vectors in rank_pack_rows, a piece of meta.zst in
// pack_text_revision.
constexpr std::uint64_t kGroupBytes = 1048576;

// IEEE 754 totalOrder as a signed integer key (-0.0 below +0.0).
std::int32_t total_order_key(float f) {
  // For a negative float the shift gives all ones, so every bit but the sign is flipped and larger
  // magnitudes sort lower. -0.0 (0x80000000) becomes -1, while +0.0 stays 0.
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

// "a is better than b": higher score, or equal score and lower row.
bool better(const SearchCandidate& a, const SearchCandidate& b) {
  // Rows are distinct within a scan, so no two candidates compare equal and the outcome does not
  // depend on the order in which they are offered.
  const std::int32_t ka = total_order_key(a.score), kb = total_order_key(b.score);
  return ka != kb ? ka > kb : a.row < b.row;
}

// The best `limit` candidates seen; a heap whose front is the worst held.
class TopK {
 public:
  // The limit must be at least 1, because offer reads the front of a full heap; rank_pack_rows
  // returns early for k == 0.
  explicit TopK(std::size_t limit) : limit_(limit) { held_.reserve(limit); }
  void offer(SearchCandidate c) {
    if (held_.size() < limit_) {
      held_.push_back(c);
      // With `better` in the place of less-than, the standard heap keeps the worst candidate at
      // the front, the one to beat once the heap is full.
      std::push_heap(held_.begin(), held_.end(), better);
    } else if (better(c, held_.front())) {
      // pop_heap moves the worst to the back, where it is overwritten, so the heap never grows
      // past the limit.
      std::pop_heap(held_.begin(), held_.end(), better);
      held_.back() = c;
      std::push_heap(held_.begin(), held_.end(), better);
    }
  }
  std::vector<SearchCandidate> sorted() && {
    std::sort(held_.begin(), held_.end(), better);
    return std::move(held_);
  }

 private:
  std::size_t limit_;
  std::vector<SearchCandidate> held_;
};

std::expected<void, KnowledgeError> check_query(const PackIndex& index, std::span<const float> query, float threshold) {
  if (query.size() != index.dim) {
    return std::unexpected(KnowledgeError::InvalidInput(
        fmt::format("query has {} dimensions; expected {}", query.size(), index.dim)));
  }
  for (float q : query) {
    // A NaN would spread into the scores, and the scan drops non-finite scores without an error.
    if (!std::isfinite(q)) return std::unexpected(KnowledgeError::InvalidInput("query contains a non-finite component"));
  }
  if (!std::isfinite(threshold) || threshold < 0.0f || threshold > 1.0f) {
    return std::unexpected(KnowledgeError::InvalidInput("threshold must be finite and between 0 and 1"));
  }
  return {};
}

std::expected<void, KnowledgeError> check_both_unchanged(PackIndex& index) {
  if (auto r = index.vectors.check_unchanged(); !r) return r;
  return index.metadata.check_unchanged();
}

// Decompresses meta.zst bytes [begin, end) as zstd frames, at most 1 MiB + 1 of output.
std::expected<std::string, KnowledgeError> decompress_block(int fd, std::uint64_t begin, std::uint64_t end) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) return std::unexpected(KnowledgeError::MetadataDecompression("cannot create a zstd decoder"));
  // The one extra byte tells a block of exactly the limit from a larger one, since only the larger
  // one reaches it.
  std::string out(kMaxBlockBytes + 1, '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  std::vector<char> in(std::min<std::uint64_t>(end - begin, 131072));
  std::size_t last = 0;
  for (std::uint64_t at = begin; at < end && output.pos < output.size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), end - at));
    if (auto r = read_exact_at(fd, at, std::span<char>(in.data(), n)); !r) {
      return std::unexpected(KnowledgeError::MetadataDecompression(r.error().detail));
    }
    at += n;
    ZSTD_inBuffer input{in.data(), n, 0};
    while (input.pos < input.size && output.pos < output.size) {
      // Returns 0 once a frame is complete and flushed, and the next call starts on the next
      // frame. `last` therefore ends at 0 only when the block's final frame is whole.
      last = ZSTD_decompressStream(dctx.get(), &output, &input);
      if (ZSTD_isError(last)) return std::unexpected(KnowledgeError::MetadataDecompression(ZSTD_getErrorName(last)));
    }
  }
  // Size is judged first: a full buffer stops both loops, possibly mid-frame, and the test below
  // would then report a truncated frame.
  if (output.pos > kMaxBlockBytes) return std::unexpected(search_invalid("decompressed metadata frame exceeds 1 MiB"));
  if (last != 0) return std::unexpected(KnowledgeError::MetadataDecompression("truncated zstd frame"));
  out.resize(output.pos);
  return out;
}

// The lines of a block; a CR before LF belongs to the line end, a final LF starts no line.
std::vector<std::string_view> split_block_lines(std::string_view text) {
  // The views point into `text`, so its owner must outlive them. "a\r\nb" gives "a" and "b";
  // "a\n\nb" gives an empty line between them, which read_pack_rows refuses.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Block b decompressed, checked and split; the meta.zst lock is held for the read only.
std::expected<std::string, KnowledgeError> load_block_text(PackIndex& index, std::uint64_t b) {
  // The guard lives until this function returns; splitting and parsing in read_pack_rows run
  // without it.
  auto guard = index.metadata.lock();
  if (!guard) return std::unexpected(guard.error());
  // Block b ends where the next one begins, so `offsets` needs one entry more than there are
  // blocks.
  auto text = decompress_block((*guard)->get(), index.offsets[b], index.offsets[b + 1]);
  if (!text) return text;
  if (auto utf8 = core::check_utf8(core::text_bytes(*text)); !utf8) {
    return std::unexpected(search_invalid("metadata frame is not UTF-8: " + utf8.error().text()));
  }
  return text;
}

}  // namespace

namespace {

// The scan of groups first, first + stride, … of vectors.i8 into `best`; stops at the first
// failing group and reports it with its number.
struct ScanPart {
  // The group number lets rank_pack_rows pick the earliest failure among the threads.
  std::optional<std::pair<std::uint64_t, KnowledgeError>> failure;
  std::vector<SearchCandidate> kept;
};

ScanPart scan_groups(PackIndex& index, std::span<const float> query, std::size_t limit, float threshold,
                     std::uint64_t rows_per_group, std::uint64_t first, std::uint64_t stride) {
  const std::uint64_t dim = index.dim;
  // Buffers and heap belong to this call, so scanning threads do not write to each other's data.
  std::vector<std::int8_t> buffer(rows_per_group * dim);
  std::vector<float> scores(rows_per_group);
  const ScoreKernel& kernel = active_score_kernel();
  const std::int32_t threshold_key = total_order_key(threshold);
  TopK best(limit);
  ScanPart part;
  // With stride 3, the scan that starts at 1 takes groups 1, 4, 7 and so on, so no group is
  // scanned twice.
  for (std::uint64_t g = first; g * rows_per_group < index.count; g += stride) {
    const std::uint64_t start = g * rows_per_group;
    // The last group may be short: 5,000 rows of 512 components make groups of 2,048 rows, and
    // group 2 has 904.
    const std::uint64_t n = std::min(rows_per_group, index.count - start);
    {
      // The lock covers the read alone, so another thread can read while this one scores.
      auto guard = index.vectors.lock();
      if (!guard) {
        part.failure.emplace(g, guard.error());
        break;
      }
      auto read = read_exact_at((*guard)->get(), start * dim,
                                std::span<char>(reinterpret_cast<char*>(buffer.data()), n * dim));
      if (!read) {
        part.failure.emplace(g, read.error());
        break;
      }
    }
    kernel.score_rows(buffer.data(), n, dim, query.data(), index.scale, scores.data());
    for (std::uint64_t r = 0; r < n; ++r) {
      const float s = scores[r];
      // A score equal to the threshold is kept. Comparing keys instead of floats leaves -0.0 (key
      // -1) out at a threshold of 0.0 (key 0).
      if (std::isfinite(s) && total_order_key(s) >= threshold_key) best.offer({start + r, s});
    }
  }
  part.kept = std::move(best).sorted();
  return part;
}

// Scanning threads per search: the scan is bound by memory and by the ordered float sums, so a
// few cores share it. The result does not depend on the split: (score, row) orders every
// candidate strictly.
std::uint64_t scan_threads(std::uint64_t groups) {
  // hardware_concurrency may return 0, which counts as one core. Three groups on eight cores get 3
  // threads; a hundred groups get 4.
  const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::uint64_t>(1, std::min<std::uint64_t>({groups, cores, 4}));
}

}  // namespace

std::expected<std::vector<SearchCandidate>, KnowledgeError> rank_pack_rows(PackIndex& index,
                                                                          std::span<const float> query,
                                                                          std::uint32_t k, float threshold) {
  if (auto r = check_query(index, query, threshold); !r) return std::unexpected(r.error());
  // Comes after the query check, so a bad query is refused even for k == 0.
  if (k == 0) return std::vector<SearchCandidate>{};
  if (auto r = check_both_unchanged(index); !r) return std::unexpected(r.error());
  // At least one row, even if a vector is longer than 1 MiB, and never more rows than the pack
  // has, which keeps the buffers of a small pack small.
  const std::uint64_t rows_per_group =
      std::min<std::uint64_t>(std::max<std::uint64_t>(kGroupBytes / index.dim, 1), index.count);
  const std::uint64_t groups = (index.count + rows_per_group - 1) / rows_per_group;
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(k, index.count));
  const std::uint64_t threads = scan_threads(groups);
  // Sized before a thread starts, and each thread writes only its own slot, so the slots need no
  // lock.
  std::vector<ScanPart> parts(threads);
  {
    // The jthreads join at the end of this scope, so every slot is complete before it is read
    // below. The calling thread scans part 0 itself.
    std::vector<std::jthread> workers;
    for (std::uint64_t t = 1; t < threads; ++t) {
      workers.emplace_back([&, t] { parts[t] = scan_groups(index, query, limit, threshold, rows_per_group, t, threads); });
    }
    parts[0] = scan_groups(index, query, limit, threshold, rows_per_group, 0, threads);
  }
  // The failure of the lowest group, as a scan in group order would have met it first.
  const ScanPart* failed = nullptr;
  for (const ScanPart& p : parts) {
    if (p.failure && (!failed || p.failure->first < failed->failure->first)) failed = &p;
  }
  if (failed) return std::unexpected(failed->failure->second);
  // Each part kept up to `limit` rows, since all the winners may lie in one part; a second heap
  // picks the overall best.
  TopK best(limit);
  for (const ScanPart& p : parts) {
    for (const SearchCandidate& c : p.kept) best.offer(c);
  }
  return std::move(best).sorted();
}

std::expected<std::vector<PackHit>, KnowledgeError> search_pack_vectors(PackIndex& index, std::span<const float> query,
                                                                       std::uint32_t k, float threshold) {
  auto candidates = rank_pack_rows(index, query, k, threshold);
  if (!candidates) return std::unexpected(candidates.error());
  auto hits = read_pack_rows(index, *candidates);
  if (!hits) return hits;
  // rank_pack_rows checked before its scan; this check catches a change made while vectors or
  // passages were being read.
  if (auto r = check_both_unchanged(index); !r) return std::unexpected(r.error());
  return hits;
}

std::expected<std::vector<PackHit>, KnowledgeError> read_pack_rows(PackIndex& index,
                                                                  const std::vector<SearchCandidate>& candidates) {
  const std::uint64_t rows = index.rows_per_block;
  std::map<std::uint64_t, std::vector<std::size_t>> by_block;  // ascending blocks
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].row >= index.count) return std::unexpected(search_invalid("selected metadata row was not loaded"));
    by_block[candidates[i].row / rows].push_back(i);
  }
  std::string revision;
  // Fetched before a block is locked, and not at all for an empty list, which gives no hits and
  // reads nothing.
  if (!candidates.empty()) {
    auto r = pack_text_revision(index);
    if (!r) return std::unexpected(r.error());
    revision = std::move(*r);
  }
  // Blocks are visited in ascending order, but each hit goes into its candidate's slot, which
  // restores the caller's order.
  std::vector<std::optional<PackHit>> slots(candidates.size());
  for (const auto& [b, members] : by_block) {
    auto text = load_block_text(index, b);
    if (!text) return std::unexpected(text.error());
    const std::vector<std::string_view> lines = split_block_lines(*text);
    // The whole block is checked, not just the wanted lines, because a stray blank line would
    // shift the rows after it.
    for (std::string_view line : lines) {
      if (core::trim_unicode_space(line).empty()) {
        return std::unexpected(search_invalid(fmt::format("metadata block {} contains an empty row", b)));
      }
    }
    if (b > std::numeric_limits<std::uint64_t>::max() / rows) return std::unexpected(search_invalid("metadata block row overflow"));
    // The last block may be short: 300 rows at 128 to a block leave 44 for block 2.
    const std::uint64_t expected = std::min(rows, index.count - rows * b);
    if (lines.size() != expected) {
      return std::unexpected(search_invalid(fmt::format("metadata block {} has {} rows; expected {}", b, lines.size(), expected)));
    }
    for (std::size_t i : members) {
      const std::uint64_t line_no = candidates[i].row - rows * b;
      if (line_no >= lines.size()) {
        return std::unexpected(search_invalid(fmt::format("metadata block {} is missing row {}", b, line_no)));
      }
      auto row = records::parse_metadata_row(lines[line_no]);
      if (!row) return std::unexpected(KnowledgeError::Json(row.error()));
      auto hit = pack_hit_from_row(*row, candidates[i].row, candidates[i].score, index.max_chars, index.url_template,
                                   index.stable_id, revision);
      if (!hit) return std::unexpected(hit.error());
      slots[i] = std::move(*hit);
    }
  }
  std::vector<PackHit> hits;
  hits.reserve(slots.size());
  for (auto& slot : slots) {
    if (!slot) return std::unexpected(search_invalid("selected metadata row was not loaded"));
    hits.push_back(std::move(*slot));
  }
  return hits;
}

std::expected<std::string, KnowledgeError> pack_text_revision(PackIndex& index) {
  // Pairs with the release store below: a caller that sees the flag set also sees the finished
  // digest, without taking the lock.
  if (index.revision_ready.load(std::memory_order_acquire)) return index.text_revision;
  auto cell = index.revision_lock.lock();
  if (!cell) return std::unexpected(search_invalid("knowledge revision lock poisoned"));
  // Another thread may have finished the digest while this one waited for the lock.
  if (index.revision_ready.load(std::memory_order_acquire)) return index.text_revision;
  if (auto r = index.metadata.check_unchanged(); !r) return std::unexpected(r.error());
  Sha256 digest;
  digest.update(kTextRevisionLabel);
  // The explicit length is needed, as a view made from the literal alone would be empty.
  digest.update(std::string_view("\0", 1));
  // A length goes before each variable part, so bytes cannot shift from the manifest to the
  // metadata and still give the same digest.
  digest.update_u64_le(index.manifest_bytes.size());
  digest.update(index.manifest_bytes);
  const std::uint64_t size = index.metadata.size();
  digest.update_u64_le(size);
  {
    // revision_lock is already held here, so the lock order is revision_lock, then metadata. Do
    // not call this function with the metadata lock held.
    auto guard = index.metadata.lock();
    if (!guard) return std::unexpected(guard.error());
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kGroupBytes)));
    for (std::uint64_t at = 0; at < size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
      if (auto r = read_exact_at((*guard)->get(), at, std::span<char>(piece.data(), n)); !r) {
        return std::unexpected(r.error());
      }
      digest.update(std::string_view(piece.data(), n));
      at += n;
    }
  }
  // The second check keeps a digest of bytes that changed during the hashing from being stored.
  if (auto r = index.metadata.check_unchanged(); !r) return std::unexpected(r.error());
  digest.update_u64_le(8 * index.offsets.size());
  for (std::uint64_t o : index.offsets) digest.update_u64_le(o);
  index.text_revision = digest.finish_hex();
  // Set last; a failure above leaves it false, and the next call computes the digest anew.
  index.revision_ready.store(true, std::memory_order_release);
  return index.text_revision;
}

std::expected<std::optional<PackHit>, KnowledgeError> load_pack_passage(PackIndex& index,
                                                                       const records::PassageLocator& locator) {
  // An empty result means that the locator does not fit this pack's text; an error means that a
  // check or a read failed.
  const auto* pack = std::get_if<records::PackPassageLocator>(&locator.locator);
  if (!pack) return std::optional<PackHit>();
  if (auto r = index.metadata.check_unchanged(); !r) return std::unexpected(r.error());
  // These cheap tests come before the digest, which may have to read the whole of meta.zst.
  if (pack->dataset_id != index.stable_id || pack->row >= index.count) return std::optional<PackHit>();
  auto revision = pack_text_revision(index);
  if (!revision) return std::unexpected(revision.error());
  // A row number names the same passage only under the same digest; a rebuilt pack may hold other
  // text there.
  if (pack->revision_sha256 != *revision) return std::optional<PackHit>();
  auto hits = read_pack_rows(index, {{pack->row, 0.0f}});
  if (!hits) return std::unexpected(hits.error());
  if (auto r = index.metadata.check_unchanged(); !r) return std::unexpected(r.error());
  return std::optional<PackHit>(std::move(hits->front()));
}

}  // namespace avno::retrieval
