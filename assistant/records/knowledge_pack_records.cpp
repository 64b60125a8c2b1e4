/*
 * Holds the JSON key tables for the knowledge-pack records and the two functions that turn items
 * into text. An item's table refers to members whose types have tables of their own, so status and
 * attribution are written through theirs, nested inside the item.
 */
#include "assistant/records/knowledge_pack_records.h"

namespace avno::records {

using json::field;

// Names pair with enumerators by position: `update_available` has value 2 and is written as
// "updateAvailable". A new enumerator needs its name at the same index.
const json::EnumSchema& json_schema(json::Tag<KnowledgePackStatus>) {
  static const json::EnumSchema schema{.name = "KnowledgePackStatus",
                                       .names = {"download", "ready", "updateAvailable", "downloading"}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<KnowledgePackAttribution>) {
  using A = KnowledgePackAttribution;
  static const json::RecordSchema schema{
      .name = "KnowledgePackAttribution",
      .fields = {field<&A::credit>("credit"), field<&A::license_label>("licenseLabel"),
                 field<&A::license_url>("licenseUrl"), field<&A::public_pack_url>("publicPackUrl"),
                 field<&A::modification_notice>("modificationNotice")}};
  return schema;
}

// List order is output order. The three `omit_empty` members are optionals, left out while unset;
// the five before them appear even when they hold zero or an empty string.
const json::RecordSchema& json_schema(json::Tag<KnowledgePackItem>) {
  using I = KnowledgePackItem;
  static const json::RecordSchema schema{
      .name = "KnowledgePackItem",
      .fields = {field<&I::stable_id>("stableId"), field<&I::label>("label"),
                 field<&I::download_size_bytes>("downloadSizeBytes"), field<&I::status>("status"),
                 field<&I::attribution>("attribution"),
                 field<&I::download_percent>("downloadPercent", json::omit_empty),
                 field<&I::installed>("installed", json::omit_empty),
                 field<&I::download_error>("downloadError", json::omit_empty)}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<KnowledgeDownloadProgressPayload>) {
  using P = KnowledgeDownloadProgressPayload;
  static const json::RecordSchema schema{
      .name = "KnowledgeDownloadProgressPayload",
      .fields = {field<&P::stable_id>("stableId"), field<&P::percent>("percent")}};
  return schema;
}

// An item looks the same here as when written alone, since both functions use the same table.
std::string write_knowledge_catalog_json(const std::vector<KnowledgePackItem>& items) {
  return json::to_text(items);
}

std::string write_knowledge_pack_status_json(const KnowledgePackItem& item) { return json::to_text(item); }

}  // namespace avno::records
