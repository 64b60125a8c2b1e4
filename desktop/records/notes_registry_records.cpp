/*
 * Describes the notes registry and the notes collection answers as JSON, and reads and writes the
 * registry text. parse_registry_header takes just the schema version, so a caller can look at it
 * before handing the same text to parse_registry_file. write_registry_file goes the other way and
 * refuses a source root that is not UTF-8.
 */
#include "desktop/records/notes_registry_records.h"

#include "libs/json/reader.h"

namespace avno::desktop {

using json::field;

namespace {

// Decodes each sequence into cp and checks the result, as the bit patterns alone admit forbidden
// forms. For C3 A9, n is 1 and cp goes from 0x03 to 0xE9, which passes. An empty string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte counts among the remaining bytes, so n + 1 are needed; a C3 at the very end
    // leaves 1 <= 1 and is refused before the loop could read past the end.
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // kMin is indexed by the number of continuation bytes and refuses overlong forms: C0 80
    // decodes to 0, below 0x80. The other tests refuse surrogates and values such as 0x140000,
    // from F5 80 80 80.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The array form of the header: the version, then any further elements, unread but checked.
json::Result<void> read_header_array(json::Source& src, RegistryHeader& out) {
  auto more = src.next_element();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return json::data_error("invalid length 0, expected struct RegistryHeader with 1 element");
  auto h = src.head();
  if (!h) return std::unexpected(std::move(h.error()));
  if (auto r = json::read(src, *h, out.schema_version); !r) return r;
  // Unlike the common array form, which refuses extra elements, this one steps over them, so
  // [2,[]] still yields version 2.
  for (;;) {
    auto next = src.next_element();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return {};
    auto eh = src.head();
    if (!eh) return std::unexpected(std::move(eh.error()));
    if (auto r = json::skip_value(src, *eh); !r) return r;
  }
}

}  // namespace

const json::RecordSchema& json_schema(json::Tag<RegisteredCollection>) {
  static const json::RecordSchema schema{
      .name = "RegisteredCollection",
      .fields = {field<&RegisteredCollection::id>("id"), field<&RegisteredCollection::source_root>("sourceRoot")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<RegistryFile>) {
  static const json::RecordSchema schema{
      .name = "RegistryFile",
      .fields = {field<&RegistryFile::schema_version>("schemaVersion"),
                 field<&RegistryFile::collections>("collections")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<RegistryHeader>) {
  static const json::RecordSchema schema{
      .name = "RegistryHeader", .fields = {field<&RegistryHeader::schema_version>("schemaVersion")}};
  return schema;
}

const json::EnumSchema& json_schema(json::Tag<NotesCollectionStatus>) {
  static const json::EnumSchema schema = json::enumeration(
      "NotesCollectionStatus", {"indexing", "updating", "ready", "pending", "unavailable", "error"});
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<NotesCollectionView>) {
  using V = NotesCollectionView;
  static const json::RecordSchema schema{
      .name = "NotesCollectionView",
      .fields = {field<&V::id>("id"), field<&V::label>("label"), field<&V::status>("status"),
                 field<&V::indexing_progress>("indexingProgress"),
                 field<&V::indexed_document_count>("indexedDocumentCount"),
                 field<&V::last_updated_at_ms>("lastUpdatedAtMs"), field<&V::update_due_at_ms>("updateDueAtMs"),
                 field<&V::last_error>("lastError"), field<&V::watcher_error>("watcherError")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<NotesIndexOutcome>) {
  static const json::RecordSchema schema{
      .name = "NotesIndexOutcome",
      .fields = {field<&NotesIndexOutcome::collection>("collection"),
                 field<&NotesIndexOutcome::needs_rerun>("needsRerun")}};
  return schema;
}

json::Result<RegistryHeader> parse_registry_header(std::string_view text) {
  json::TextSource src(text);
  auto h = src.head();
  if (!h) return std::unexpected(std::move(h.error()));
  RegistryHeader out;
  // Only an array takes the special path; an object or any other value goes through the schema
  // reader.
  json::Result<void> r = h->token == json::Token::array ? read_header_array(src, out) : json::read(src, *h, out);
  // The position is added here, while src still stands where reading stopped.
  if (!r) return std::unexpected(json::at_position(src, std::move(r.error())));
  if (auto end = src.finish(); !end) return std::unexpected(std::move(end.error()));
  return out;
}

json::Result<RegistryFile> parse_registry_file(std::string_view text) { return json::from_text<RegistryFile>(text); }

json::Result<std::string> write_registry_file(const RegistryFile& registry) {
  // Checked before any text is produced, so one bad root refuses the whole registry.
  for (const auto& c : registry.collections) {
    if (!valid_utf8(c.source_root)) return json::data_error("path contains invalid UTF-8 characters");
  }
  return json::to_text(registry, json::Layout::pretty) + "\n";
}

}  // namespace avno::desktop
