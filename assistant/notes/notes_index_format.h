#pragma once
// The on-disk form of a notes collection's index, under "indexes/<collection-id>/":
//
//   manifest.json                    pretty JSON + one line feed, at most 8 MiB
//   manifest.json.backup             only while a manifest is replaced (or after a crash then)
//   .manifest.tmp-<uuid>             a manifest being written; removed at the next open
//   documents/<sha256(docId)>/<revision>/shard.json   compact JSON, 1 byte to 8 MiB
//   documents/<sha256(docId)>/<revision>/vectors.i8   chunk count x 512 signed bytes
//   documents/<sha256(docId)>/.<revision>.tmp-<uuid>  a shard being staged; removed by a sweep
//
// Folders are 0700 and files 0600: the index holds the chunk texts of private notes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace avno::assistant::notes {

inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kManifestBackupName = "manifest.json.backup";
inline constexpr std::string_view kManifestTempPrefix = ".manifest.tmp-";
inline constexpr std::string_view kDocumentsName = "documents";
inline constexpr std::string_view kShardName = "shard.json";
inline constexpr std::string_view kVectorsName = "vectors.i8";

inline constexpr std::uint32_t kManifestSchemaVersion = 2;
inline constexpr std::uint32_t kNotesContractVersion = 2;
inline constexpr std::size_t kMaxIndexFileBytes = 8388608;  // manifest and shard.json
inline constexpr std::size_t kVectorBytes = 512;            // one row per chunk
inline constexpr float kQuantizationScale = 127.0f;

inline constexpr std::uint64_t kMaxNoteBytes = 2097152;
inline constexpr std::uint64_t kMaxCollectionNotes = 20000;
inline constexpr std::uint64_t kMaxCollectionBytes = 134217728;
inline constexpr std::uint64_t kMaxCollectionChunks = 131072;

// One embedding value as its stored byte: clamped to [-1, 1], times 127, rounded half to even
// (nearbyint in the default rounding mode), clamped to [-127, 127]. -128 never occurs.
inline std::int8_t quantize_component(float value) {
  if (std::isnan(value)) return 0;  // callers refuse non-finite embeddings before this
  const float clamped = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
  float q = std::nearbyint(clamped * kQuantizationScale);
  if (q > 127.0f) q = 127.0f;
  if (q < -127.0f) q = -127.0f;
  return static_cast<std::int8_t>(q);
}

}  // namespace avno::assistant::notes
