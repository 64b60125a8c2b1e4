#pragma once
// Test-only: writes a real knowledge-pack revision (manifest.json, vectors.i8, meta.zst,
// meta.offsets) from passages and int8 vectors, in the on-disk format the pack reader checks,
// and the catalogue entry that matches it. Deterministic; thread-safe (no shared state).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assistant/config/knowledge_packs.h"

namespace avno::retrieval::testing {

struct PackPassage {
  std::string title;
  std::string text;
  std::optional<std::string> section;
};

struct PackContents {
  // A stable ID of the built-in catalogue, so that excerpts can cite it.
  std::string stable_id = "simplewiki";
  std::string revision = "simplewiki-2026-01-01";
  std::vector<PackPassage> passages;
  std::vector<std::int8_t> vectors;  // passages.size() × dim; empty: generated from `seed`
  std::uint32_t dim = 512;
  std::uint64_t rows_per_block = 128;
  int frames_per_block = 1;  // 2 writes each block as two zstd frames
  std::uint32_t seed = 7;
  // Raw metadata lines per block instead of the passages' rows (for malformed packs).
  std::optional<std::vector<std::string>> block_texts;
};

struct BuiltPack {
  std::filesystem::path folder;  // root / revision
  config::KnowledgePackEntry entry;
};

// Writes the revision under `root`/`pack.revision` (the root's last component should be the
// stable ID) and answers the folder and its catalogue entry. Error: what could not be written.
std::expected<BuiltPack, std::string> write_pack(const std::filesystem::path& root, const PackContents& pack);

// `count` × `dim` bytes of a fixed pseudo-random sequence.
std::vector<std::int8_t> generated_vectors(std::uint64_t count, std::uint32_t dim, std::uint32_t seed);

// Passages "Article <i>" with a short text, a section on every third.
std::vector<PackPassage> generated_passages(std::uint64_t count);

// The manifest text written for `pack` (for tests that change one member).
std::string manifest_text(const PackContents& pack, const config::KnowledgePackEntry& entry);

}  // namespace avno::retrieval::testing
