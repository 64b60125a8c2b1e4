#pragma once
// What the front end is told about the built-in knowledge packs: one item per pack with its
// status and attribution, and the payload of the pack download progress event. Written only;
// every member is written, in member order, but the optional ones that are absent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/json/schema.h"

namespace avno::records {

// `downloading`: a download of the pack runs, so its files are not looked at until it ends;
// `installed` then tells whether a revision of it stays in use meanwhile (an update).
enum class KnowledgePackStatus : std::uint8_t { download, ready, update_available, downloading };

struct KnowledgePackAttribution {
  std::string credit;
  std::string license_label;
  std::string license_url;
  std::string public_pack_url;
  std::string modification_notice;
};

struct KnowledgePackItem {
  std::string stable_id;
  std::string label;
  std::int64_t download_size_bytes = 0;
  KnowledgePackStatus status = KnowledgePackStatus::download;
  KnowledgePackAttribution attribution;
  // The percent the running download last reported; only with status `downloading`.
  std::optional<std::int32_t> download_percent;
  // Whether an installed revision is searched while the download runs; only with status
  // `downloading`.
  std::optional<bool> installed;
  // The code of the pack's last download failure, kept until its next download starts, so
  // that a page that did not start it can say why it failed.
  std::optional<std::string> download_error;
};
using KnowledgePackView = KnowledgePackItem;

struct KnowledgeDownloadProgressPayload {
  std::string stable_id;
  std::int32_t percent = 0;
};

// The answer of `knowledge_catalog`: a compact JSON array of items in list order ("[]" when empty).
std::string write_knowledge_catalog_json(const std::vector<KnowledgePackItem>& items);
// One item as compact JSON (the answer of `knowledge_download_pack`).
std::string write_knowledge_pack_status_json(const KnowledgePackItem& item);

const json::EnumSchema& json_schema(json::Tag<KnowledgePackStatus>);
const json::RecordSchema& json_schema(json::Tag<KnowledgePackAttribution>);
const json::RecordSchema& json_schema(json::Tag<KnowledgePackItem>);
const json::RecordSchema& json_schema(json::Tag<KnowledgeDownloadProgressPayload>);

}  // namespace avno::records
