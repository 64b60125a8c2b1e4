/*
 * Holds the constants predict_angular looks up directly by mode.
 */
#include "heic-decoder/hevc/intra_prediction_tables.h"

namespace avno::hevc {

const std::array<std::int8_t, 35> kIntraPredAngle = {
    0,   0,   32,  26,  21,  17,  13,  9,  5,  2,  0,  -2, -5, -9, -13, -17, -21, -26,
    -32, -26, -21, -17, -13, -9,  -5,  -2, 0,  2,  5,  9,  13, 17, 21,  26,  32};

// Non-zero exactly where the angle is negative, each close to 8192 / angle: -2 gives -4096.
const std::array<std::int16_t, 35> kInvAngle = {
    0,     0,    0,    0,    0,    0,    0,    0,    0,    0,     0,     -4096, -1638, -910, -630, -482, -390, -315,
    -256, -315, -390, -482, -630, -910, -1638, -4096, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace avno::hevc
