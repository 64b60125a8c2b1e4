#pragma once
// When two grounded sources are the same source, and when a passage locator belongs to one.
// Pure.

#include <compare>
#include <string>

#include "assistant/records/source_records.h"

namespace avno::retrieval {

// Notes by collection and document; packs by dataset and source address before its first "#".
// Ordered by kind (note first), then the two texts bytewise.
struct SourceKey {
  enum class Kind { note, pack };
  Kind kind = Kind::note;
  std::string first;
  std::string second;
  friend auto operator<=>(const SourceKey&, const SourceKey&) = default;
};

SourceKey source_key(const records::GroundedSource& source);
bool same_source(const records::GroundedSource& a, const records::GroundedSource& b);
// A pack locator with a pack source of its dataset; a note locator with a note source of its
// collection, document and indexed revision.
bool locator_matches_source(const records::PassageLocator& locator, const records::GroundedSource& source);

}  // namespace avno::retrieval
