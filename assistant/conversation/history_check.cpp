/*
 * Decides whether a stored history is acceptable and computes a fingerprint over a run of its
 * messages. validate_history returns at the first rule that fails, so the order of its checks
 * picks the verdict when several are broken. history_fingerprint writes the messages as nested
 * JSON arrays and hashes that text, without validating them first.
 */
#include "assistant/conversation/history_check.h"

#include <openssl/evp.h>

#include <limits>
#include <unordered_set>

#include "libs/json/writer.h"

namespace avno::conversation {

namespace {

// Hashes the text form of the id, so equal ids get equal hashes, as unordered_set requires.
struct UuidHash {
  std::size_t operator()(const json::Uuid& id) const { return std::hash<std::string>{}(id.to_string()); }
};

// Stops at the largest value instead of wrapping, so a huge sum can't come out small and pass the
// limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

HistoryCheck validate_history(std::span<const HistoryMessage> messages) {
  if (messages.size() > kMaxHistoryMessages) return HistoryCheck::too_large;
  if (messages.empty()) return HistoryCheck::valid;
  std::unordered_set<json::Uuid, UuidHash> seen;
  seen.reserve(messages.size() + 1);
  // The first message may have a parent outside the span. Its id is reserved here, so no message
  // in the span, the first included, can carry it too.
  if (messages.front().parent_id) seen.insert(*messages.front().parent_id);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const HistoryMessage& m = messages[i];
    if (!seen.insert(m.id).second) return HistoryCheck::invalid;
    if (i > 0 && (!m.parent_id || *m.parent_id != messages[i - 1].id)) return HistoryCheck::invalid;
    if (m.session_id != messages.front().session_id) return HistoryCheck::invalid;
    total = saturating_add(total, m.text.size());
    for (const auto& a : m.attachments) total = saturating_add(total, saturating_add(a.id.size(), a.name.size()));
    if (total > kMaxHistoryBytes) return HistoryCheck::too_large;
  }
  return HistoryCheck::valid;
}

// The layout is positional, so reordering or adding a value changes every fingerprint. created_at
// isn't part of it.
std::string history_fingerprint(std::span<const HistoryMessage> prefix) {
  json::Writer w;
  w.begin_array();
  w.string(kHistoryFingerprintTag);
  w.begin_array();
  for (const HistoryMessage& m : prefix) {
    w.begin_array();
    w.string(m.id.to_string());
    w.string(m.session_id.to_string());
    // A missing parent is written as null to keep the later values in their positions.
    if (m.parent_id) w.string(m.parent_id->to_string()); else w.null();
    w.string(m.sender == Sender::user ? "user" : "assistant");
    w.string(m.text);
    w.begin_array();
    for (const auto& a : m.attachments) {
      w.begin_array();
      w.string(a.id);
      w.string(a.kind == AttachmentKind::image ? "image" : "document");
      w.integer(a.size);
      w.string(a.name);
      w.end_array();
    }
    w.end_array();
    w.end_array();
  }
  w.end_array();
  w.end_array();
  const std::string& text = w.text();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3c gives kHex[3] and kHex[12], that is "3c".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

}  // namespace avno::conversation
