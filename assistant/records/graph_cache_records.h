#pragma once
// The speech recogniser's prepared-graph cache manifest ("manifest.json"): which source files an
// entry was built from, how, and which files it holds. Written compactly, keys in field order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/schema.h"

namespace avno::records {

struct SourceStamp {
  std::uint64_t bytes = 0;
  unsigned __int128 modified_ns = 0;  // since the Unix epoch
  friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

struct Artifact {
  std::uint64_t bytes = 0;
  std::string sha256;  // lowercase hexadecimal
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct GraphCacheManifest {
  std::uint32_t schema = 0;
  std::string recipe;
  std::vector<SourceStamp> source_stamps;
  std::vector<std::string> source_sha256;
  std::vector<Artifact> artifacts;
};

const json::RecordSchema& json_schema(json::Tag<SourceStamp>);
const json::RecordSchema& json_schema(json::Tag<Artifact>);
const json::RecordSchema& json_schema(json::Tag<GraphCacheManifest>);

// One manifest from the bytes of "manifest.json"; white space may follow it, nothing else.
json::Result<GraphCacheManifest> parse_graph_cache_manifest(std::string_view bytes);

}  // namespace avno::records
