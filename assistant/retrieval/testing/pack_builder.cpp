/*
 * Builds the four files of a knowledge pack in memory, writes them, and returns a catalogue entry
 * whose sizes and digests describe those same bytes. write_pack drives the work: it fills in
 * missing vectors, joins passages into blocks, compresses each block while recording where it
 * ends, and renders the manifest. The generators and manifest_text can also be called alone, which
 * lets a test alter one piece and keep the rest consistent.
 */
#include "assistant/retrieval/testing/pack_builder.h"

#include <fstream>
#include <random>

#include <zstd.h>

#include "assistant/retrieval/pack_format.h"
#include "assistant/retrieval/sha256_text.h"
#include "libs/json/writer.h"

namespace avno::retrieval::testing {
namespace {

// One JSON object per passage. An absent section leaves its key out instead of writing null or an
// empty string.
std::string row_line(const PackPassage& p) {
  json::Writer w;
  w.begin_object();
  w.key("title");
  w.string(p.title);
  w.key("text");
  w.string(p.text);
  if (p.section) {
    w.key("section");
    w.string(*p.section);
  }
  w.end_object();
  return w.take();
}

// The buffer starts at zstd's worst-case size and is cut to the bytes really written; a zstd error
// gives an empty string.
std::string compress(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// Frames set end to end decompress to the joined text, so a split block holds the same rows. Any
// count of 2 or more gives two frames, cut at the middle byte and not at a row: 5 bytes become 2
// and 3.
std::string compress_block(std::string_view text, int frames) {
  if (frames < 2 || text.size() < 2) return compress(text);
  const std::size_t half = text.size() / 2;
  return compress(text.substr(0, half)) + compress(text.substr(half));
}

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

std::vector<std::int8_t> generated_vectors(std::uint64_t count, std::uint32_t dim, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(-127, 127);
  std::vector<std::int8_t> out(count * dim);
  for (auto& b : out) b = static_cast<std::int8_t>(byte(rng));
  return out;
}

std::vector<PackPassage> generated_passages(std::uint64_t count) {
  std::vector<PackPassage> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    PackPassage p{"Article " + std::to_string(i), "Passage number " + std::to_string(i) + " of the test pack.", {}};
    // Passage 9 gets "Part 2": 9 divides by 3, and 9 % 7 is 2.
    if (i % 3 == 0) p.section = "Part " + std::to_string(i % 7);
    out.push_back(std::move(p));
  }
  return out;
}

std::string manifest_text(const PackContents& pack, const config::KnowledgePackEntry& entry) {
  const IndexContract c = index_contract_v1();
  json::Writer w(json::Layout::pretty);
  w.begin_object();
  auto text = [&](std::string_view k, std::string_view v) { w.key(k); w.string(v); };
  auto number = [&](std::string_view k, std::uint64_t v) { w.key(k); w.unsigned_integer(v); };
  text("dataset", pack.revision);
  number("max_chars", entry.max_chars);
  text("model", c.model);
  number("source_dim", c.source_dim);
  w.key("matryoshka");
  w.boolean(c.matryoshka);
  text("doc_prompt", c.doc_prompt);
  text("query_prompt", c.query_prompt);
  number("dim", pack.dim);
  // The count follows the passages even when block_texts replaces their rows, so a malformed pack
  // can disagree with its own manifest.
  number("count", pack.passages.size());
  text("quant", c.quant);
  number("scale", c.scale);
  text("meta_codec", c.meta_codec);
  number("meta_rows_per_block", pack.rows_per_block);
  text("url_template", entry.url_template);
  w.end_object();
  return w.take() + "\n";
}

std::expected<BuiltPack, std::string> write_pack(const std::filesystem::path& root, const PackContents& pack) {
  auto base = config::knowledge_pack_by_id(pack.stable_id);
  // An ID missing from the catalogue borrows the first entry as a template for fields such as
  // max_chars and url_template; the ID and revision are then overwritten.
  config::KnowledgePackEntry entry = base ? *base : config::knowledge_pack_catalog().front();
  entry.stable_id = pack.stable_id;
  entry.revision = pack.revision;
  const std::uint64_t count = pack.passages.size();
  const std::vector<std::int8_t> vectors =
      pack.vectors.empty() ? generated_vectors(count, pack.dim, pack.seed) : pack.vectors;

  std::vector<std::string> blocks;
  if (pack.block_texts) {
    blocks = *pack.block_texts;
  } else {
    // With 300 passages and 128 rows per block, the blocks hold 128, 128 and 44 rows.
    for (std::uint64_t start = 0; start < count; start += pack.rows_per_block) {
      std::string text;
      for (std::uint64_t r = start; r < std::min(count, start + pack.rows_per_block); ++r) {
        text += row_line(pack.passages[r]) + "\n";
      }
      blocks.push_back(std::move(text));
    }
  }
  std::string meta, offsets;
  auto put_u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) offsets += static_cast<char>(v >> (8 * i));
  };
  // The leading zero makes one more offset than there are blocks, so block k spans offset k to
  // offset k + 1. Compressed sizes of 100 and 80 give 0, 100, 180.
  put_u64(0);
  for (const std::string& block : blocks) {
    meta += compress_block(block, pack.frames_per_block);
    put_u64(meta.size());
  }
  const std::string manifest = manifest_text(pack, entry);

  const std::filesystem::path folder = root / pack.revision;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  const std::string vector_bytes(reinterpret_cast<const char*>(vectors.data()), vectors.size());
  // Index i picks the file name, the bytes, the size and the digest together, so this order must
  // match kKnowledgePackFiles.
  const std::string* file_bytes[4] = {&manifest, &vector_bytes, &meta, &offsets};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string name(config::kKnowledgePackFiles[i]);
    if (!write_file(folder / name, *file_bytes[i])) return std::unexpected("cannot write " + (folder / name).string());
    entry.file_sizes[i] = file_bytes[i]->size();
    entry.file_sha256[i] = sha256_hex(*file_bytes[i]);
  }
  entry.download_size_bytes = manifest.size() + vector_bytes.size() + meta.size() + offsets.size();
  return BuiltPack{folder, std::move(entry)};
}

}  // namespace avno::retrieval::testing
