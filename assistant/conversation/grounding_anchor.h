// Where a turn attached its knowledge block: the question's message, the fingerprint of the
// history up to and including it, and the digest of the block. A later turn whose block has the
// same digest puts it at the same message while that prefix is unchanged, so a model that keeps
// its prompt prefix need not read the conversation again.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "libs/json/uuid.h"

namespace avno::conversation {

using BlockDigest = std::array<std::uint8_t, 32>;

struct GroundingAnchor {
  std::string prefix_fingerprint;  // history_fingerprint up to and including `message_id`
  json::Uuid message_id;
  BlockDigest digest{};  // SHA-256 of the block's compact JSON
  friend bool operator==(const GroundingAnchor&, const GroundingAnchor&) = default;
};

}  // namespace avno::conversation
