#pragma once
// The Exif data of the primary item: the items that describe it through a "cdsc" reference, the
// TIFF structure inside their payloads, and the Orientation value of IFD0. Nothing here fails:
// every problem means no Exif data or no orientation. Pure functions of the file bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace avno::heic {

struct ExifOrientationInfo {
  bool found = false;
  std::uint8_t orientation = 0;  // 1..8, meaningful only when found
  // The primary item has an irot that is not a whole turn, or any imir: the decoder turns the
  // pixels itself and an Exif orientation must not be applied again.
  bool primary_rotated_or_mirrored = false;
};

// The payloads of the Exif items ("Exif", or "mime" items named "exif" or typed
// "application/exif" / "image/tiff") that describe the primary item, in reference order.
std::vector<std::vector<std::uint8_t>> collect_exif_payloads(std::span<const std::uint8_t> input);

// The offsets where a TIFF header may start in one payload, in the order they are tried: after
// the leading offset field, after an "Exif\0\0" marker, and 0.
std::vector<std::uint64_t> tiff_header_candidates(std::span<const std::uint8_t> payload);

// The first Exif payload's bytes from its TIFF header to its end.
std::optional<std::vector<std::uint8_t>> primary_exif_payload(std::span<const std::uint8_t> input);

// The IFD0 Orientation (SHORT) of one payload, 1..8.
std::optional<std::uint16_t> exif_orientation_in_payload(std::span<const std::uint8_t> payload);

// The first orientation 1..8 over the primary item's Exif payloads.
std::optional<std::uint16_t> primary_exif_orientation(std::span<const std::uint8_t> input);

ExifOrientationInfo find_exif_orientation(std::span<const std::uint8_t> input);

}  // namespace avno::heic
