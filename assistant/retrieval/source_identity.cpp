/*
 * Reduces a source to a key that can be compared, and matches passage locators against sources by
 * looking at which alternative each variant holds.
 */
#include "assistant/retrieval/source_identity.h"

namespace avno::retrieval {

SourceKey source_key(const records::GroundedSource& source) {
  if (const auto* note = std::get_if<records::GroundedSource::LocalNote>(&source.source)) {
    return {SourceKey::Kind::note, note->reference.collection_id, note->reference.document_id};
  }
  const auto& citation = std::get<records::GroundedSource::AvnoPack>(source.source).citation;
  const std::string& url = citation.source_url;
  // Without a "#", find gives npos and substr keeps the whole address; with one, links to two
  // sections of the same article share a key.
  return {SourceKey::Kind::pack, citation.dataset_id, url.substr(0, url.find('#'))};
}

bool same_source(const records::GroundedSource& a, const records::GroundedSource& b) {
  return source_key(a) == source_key(b);
}

bool locator_matches_source(const records::PassageLocator& locator, const records::GroundedSource& source) {
  if (const auto* pack = std::get_if<records::PackPassageLocator>(&locator.locator)) {
    const auto* s = std::get_if<records::GroundedSource::AvnoPack>(&source.source);
    return s && s->citation.dataset_id == pack->dataset_id;
  }
  const auto& note = std::get<records::NotePassageLocator>(locator.locator);
  const auto* s = std::get_if<records::GroundedSource::LocalNote>(&source.source);
  // The revision counts here but is left out of source_key: two revisions of a note are the same
  // source, yet a locator fits just one.
  return s && s->reference.collection_id == note.collection_id && s->reference.document_id == note.document_id &&
         s->reference.indexed_revision == note.indexed_revision;
}

}  // namespace avno::retrieval
