#pragma once
// The one error of knowledge packs, grounded blocks and citations. Its display text is what
// users read: a fixed prefix per kind, then the detail.

#include <string>
#include <string_view>

#include "libs/json/error.h"

namespace avno::retrieval {

struct KnowledgeError {
  enum class Kind { invalid_input, invalid_pack, io, json, metadata_decompression };
  Kind kind = Kind::invalid_input;
  std::string detail;  // the payload's own display text
  int os_error = 0;    // Io only: the errno value (0 for a short read)

  static KnowledgeError InvalidInput(std::string text) { return {Kind::invalid_input, std::move(text), 0}; }
  static KnowledgeError InvalidPack(std::string text) { return {Kind::invalid_pack, std::move(text), 0}; }
  // The operating-system error `errno_value`, in words.
  static KnowledgeError Io(int errno_value);
  // A file that ended before the bytes a read needed.
  static KnowledgeError ShortRead() { return {Kind::io, "failed to fill whole buffer", 0}; }
  static KnowledgeError Json(const json::Error& error) { return {Kind::json, error.text(), 0}; }
  static KnowledgeError MetadataDecompression(std::string text) {
    return {Kind::metadata_decompression, std::move(text), 0};
  }

  // "invalid retrieval input: …", "invalid knowledge pack: …", "knowledge pack I/O failed: …",
  // "knowledge pack JSON failed: …", "knowledge pack metadata decompression failed: …".
  std::string message() const;
  friend bool operator==(const KnowledgeError&, const KnowledgeError&) = default;
};

}  // namespace avno::retrieval
