// The JPEG XL decoding hook: libjxl behind the codec layer, with the input-size, pixel, time
// and working-memory limits.
#pragma once

#include <chrono>
#include <functional>

#include "libs/image/codec.h"
#include "libs/image/image_error.h"

namespace avno::image {

inline constexpr std::int64_t JXL_ALLOCATION_BUDGET = 536'870'912;
inline constexpr std::chrono::seconds JXL_TIME_BUDGET{60};

// Registers the "jxl" hook in `registry`; only when that is new (true) are the bare codestream
// and container signatures registered too.
bool register_jxl_decoder_hook(CodecRegistry& registry, DecodeGuardrails guardrails);

// The hook itself; `now` is the clock the time budget reads (replaceable in tests).
std::expected<std::unique_ptr<Decoder>, CodecError> open_jxl_decoder(
    std::span<const std::uint8_t> file, const DecodeGuardrails& guardrails,
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now,
    std::int64_t allocation_budget = JXL_ALLOCATION_BUDGET);

}  // namespace avno::image
