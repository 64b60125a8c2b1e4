#pragma once
// The container parser reads every box through the shared bounded reader.

#include "libs/core/byte_reader.h"

namespace avno::isobmff {
using core::ByteReader;
}  // namespace avno::isobmff
