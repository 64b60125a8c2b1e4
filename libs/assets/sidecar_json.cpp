// The JSON form of the two sidecar records, declared once for the record layer.
#include "libs/assets/download_sidecar.h"
#include "libs/json/schema.h"

namespace avno::assets {

// Built at the first call and kept for the program's life, so the returned reference stays valid;
// C++ makes that first call thread-safe. The quoted names are the keys in the file, so changing
// one breaks with sidecars already on disk. `written` is marked as defaulted, so a record without
// it can still be read.
const json::RecordSchema& json_schema(json::Tag<RangeDownloadPartMetadata>) {
  static const json::RecordSchema schema{
      .name = "RangeDownloadPartMetadata",
      .fields = {json::field<&RangeDownloadPartMetadata::start>("start"),
                 json::field<&RangeDownloadPartMetadata::end>("end"),
                 json::field<&RangeDownloadPartMetadata::complete>("complete"),
                 json::field<&RangeDownloadPartMetadata::written>("written", json::defaulted)},
  };
  return schema;
}

// The fields before `ranges` tell which file and which version of it the parts belong to; the
// elements of `ranges` use the part schema above.
const json::RecordSchema& json_schema(json::Tag<RangeDownloadMetadata>) {
  static const json::RecordSchema schema{
      .name = "RangeDownloadMetadata",
      .fields = {json::field<&RangeDownloadMetadata::url>("url"),
                 json::field<&RangeDownloadMetadata::sha256>("sha256"),
                 json::field<&RangeDownloadMetadata::size_bytes>("size_bytes"),
                 json::field<&RangeDownloadMetadata::etag>("etag"),
                 json::field<&RangeDownloadMetadata::last_modified>("last_modified"),
                 json::field<&RangeDownloadMetadata::ranges>("ranges")},
  };
  return schema;
}

// Has neither a size nor a list of ranges, unlike the record above.
const json::RecordSchema& json_schema(json::Tag<PartialDownloadMetadata>) {
  static const json::RecordSchema schema{
      .name = "PartialDownloadMetadata",
      .fields = {json::field<&PartialDownloadMetadata::url>("url"),
                 json::field<&PartialDownloadMetadata::sha256>("sha256"),
                 json::field<&PartialDownloadMetadata::etag>("etag"),
                 json::field<&PartialDownloadMetadata::last_modified>("last_modified")},
  };
  return schema;
}

std::string encode_range_metadata(const RangeDownloadMetadata& m) { return json::to_text(m, json::Layout::pretty); }

std::string encode_partial_metadata(const PartialDownloadMetadata& m) {
  return json::to_text(m, json::Layout::pretty);
}

// Text that does not parse or does not fit the schema gives nothing, and the reason is dropped, so
// a caller cannot tell the two apart.
std::optional<RangeDownloadMetadata> decode_range_metadata(std::string_view text) {
  auto m = json::from_text<RangeDownloadMetadata>(text);
  if (!m) return std::nullopt;
  // Moved out, so the strings and the list of ranges are not copied.
  return std::move(*m);
}

std::optional<PartialDownloadMetadata> decode_partial_metadata(std::string_view text) {
  auto m = json::from_text<PartialDownloadMetadata>(text);
  if (!m) return std::nullopt;
  return std::move(*m);
}

}  // namespace avno::assets
