// The system's random source (getrandom), and random version-4 UUIDs. Any thread.
#pragma once

#include <cstdint>
#include <span>

#include "libs/json/uuid.h"

namespace avno::random {

// Fills `out` from the kernel's random source; a failure of the source is a panic.
void fill(std::span<std::uint8_t> out);

// A random version-4 (RFC 4122 variant) UUID.
json::Uuid uuid_v4();

}  // namespace avno::random
