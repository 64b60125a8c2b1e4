// Which sources a question names: by a title that occurs in its words (the longest title over a
// stretch of the question wins) or by a distinctive word that only one source has. Grounding
// source selection and the follow-up carry-over share this analysis. Pure; any thread.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "assistant/records/grounding_records.h"
#include "assistant/retrieval/source_identity.h"

namespace avno::conversation {

// Words of at least three characters that are not one of the generic source words.
std::set<std::string> distinctive_words(std::string_view text);

// The keys named by `question` among the earlier sources followed by the excerpts' sources.
std::set<retrieval::SourceKey> named_source_keys(std::string_view question,
                                                 std::span<const records::GroundedSource> earlier,
                                                 std::span<const records::GroundedExcerpt> excerpts);

}  // namespace avno::conversation
