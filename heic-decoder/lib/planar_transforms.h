#pragma once
// Transforms applied to the sample planes themselves rather than while the RGBA output is
// written: the clean-aperture rectangle, turning or flipping one plane or a whole frame, and
// the preparation that applies a subsampled frame's leading transforms to its planes (and its
// alpha plane) up to the first one that would move chroma off its grid. Also the nclx colour
// that replaces a bitstream's own. Pure functions; safe on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "heic-decoder/isobmff/item_transforms.h"
#include "heic-decoder/lib/alpha_composition.h"
#include "heic-decoder/lib/heif_decode_error.h"

namespace avno::heic {

// An item's nclx colour, which describes the coded samples over the bitstream's own.
struct ColourOverride {
  std::uint16_t matrix_coefficients = 2;
  std::uint16_t colour_primaries = 2;
  bool limited_range = false;
};
// None without nclx, and for the unspecified 2/2/2 full-range description, which leaves the
// bitstream's colour in place.
std::optional<ColourOverride> nclx_override(const std::optional<isobmff::NclxColour>& nclx);
void apply_colour_override(DecodedYuvFrame& frame, const std::optional<ColourOverride>& colour);

// A rectangle of a frame that is still to be converted.
using CropWindow = PlaneRegion;

// The clean aperture of a width x height image as (left, top, width, height).
std::expected<CropWindow, HeifDecodeError> clean_aperture_rect(std::uint32_t width, std::uint32_t height,
                                                               const isobmff::CleanAperture& clap);

// A new packed plane: `samples` (width x height) turned or flipped as the direct transform plan
// maps pixels (a quarter turn is anticlockwise). Refuses a clean aperture.
std::expected<SamplePlane, HeicDecodeError> reorient_plane(std::span<const std::uint16_t> samples, std::uint32_t width,
                                                           std::uint32_t height, const isobmff::ItemTransform& t,
                                                           const char* name);
// All planes of the frame by one transform: a clean aperture crops, a turn by a multiple of
// 360 changes nothing. The chroma of the turned frame must have the size its layout gives.
std::expected<DecodedYuvFrame, HeicDecodeError> reorient_frame(DecodedYuvFrame frame, const isobmff::ItemTransform& t);

// Whether `t`, applied to a width x height frame of `layout`, moves subsampled chroma off its
// grid (an odd crop edge, a turn or flip of an odd extent, any quarter turn of 4:2:2).
bool transform_breaks_chroma_alignment(ChromaLayout layout, std::uint32_t width, std::uint32_t height,
                                       const isobmff::ItemTransform& t);
// The index + 1 of the first transform that breaks the chroma grid, walking the sizes in order;
// 0 when every transform keeps it (and always for Yuv400 and Yuv444).
std::size_t planar_transform_prefix_len(ChromaLayout layout, std::uint32_t width, std::uint32_t height,
                                        std::span<const isobmff::ItemTransform> transforms);

// An alpha plane as the preparation hands it on: none, the caller's own, or a copy made here.
struct PlanarAlpha {
  const AlphaPlane* borrowed = nullptr;
  std::optional<AlphaPlane> owned;
  const AlphaPlane* get() const { return owned ? &*owned : borrowed; }
};
// The alpha plane (of width x height) cut to the clean aperture; none stays none.
std::expected<PlanarAlpha, HeifDecodeError> crop_alpha_clean_aperture(PlanarAlpha alpha, std::uint32_t width,
                                                                      std::uint32_t height,
                                                                      const isobmff::CleanAperture& clap);

// Completed: `frame` carries the colour override and every transform in `remaining` keeps the
// chroma grid. Stopped (`window` set): the rest must be converted from `window` of `frame`
// with bilinear chroma, `colour` still to apply, then `remaining` applied while writing.
struct PlanarTransformResult {
  DecodedYuvFrame frame;
  PlanarAlpha alpha;
  std::span<const isobmff::ItemTransform> remaining;
  std::optional<CropWindow> window;
  std::optional<ColourOverride> colour;
};
// `transforms` and `alpha` (of the frame's size, or null) must outlive the result.
std::expected<PlanarTransformResult, HeifDecodeError> apply_planar_transforms(
    DecodedYuvFrame frame, const std::optional<ColourOverride>& colour,
    std::span<const isobmff::ItemTransform> transforms, const AlphaPlane* alpha);

}  // namespace avno::heic
