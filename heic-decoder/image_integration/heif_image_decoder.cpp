/*
 * Plugs HEIF and AVIF decoding into the image codec layer. A registered hook runs
 * open_heif_decoder, which checks the input size, probes the file and hands the result to a
 * HeifImageDecoder. Size, layout and colour profile answers come from that probe, while
 * orientation and read_image go back to the borrowed file bytes. Errors that the probe or the
 * pixel decode returns leave through to_image_error.
 */
#include "heic-decoder/image_integration/heif_image_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "heic-decoder/lib/decoder_error_forms.h"
#include "heic-decoder/lib/exif_metadata.h"
#include "heic-decoder/lib/storage_decode.h"
#include "libs/image/decode.h"

namespace avno::heic {
namespace {

using image::CodecError;

// A probed file. Constant after construction apart from read_image, which is called once.
class HeifImageDecoder final : public image::Decoder {
 public:
  HeifImageDecoder(std::span<const std::uint8_t> input, ImageFamily hint, image::DecodeGuardrails guardrails,
                   ProbedImage probed)
      : input_(input), hint_(hint), guardrails_(std::move(guardrails)), probed_(std::move(probed)) {}

  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {probed_.width, probed_.height}; }
  image::Layout layout() const override { return wide() ? image::Layout::rgba16 : image::Layout::rgba8; }
  std::uint64_t total_bytes() const override { return image::byte_size(layout(), probed_.width, probed_.height); }
  // Copied rather than moved out, so the profile can be asked for repeatedly.
  std::expected<std::optional<image::Bytes>, CodecError> icc_profile() override { return probed_.icc_profile; }
  // The decoder turns the pixels by the container's rotation and mirror itself, so an Exif
  // orientation counts only for a primary item without them.
  std::expected<std::optional<int>, CodecError> orientation() override {
    constexpr int kIdentity = 1;
    // A failed parse is not reported here but falls through to the Exif lookup. A rotation of 0 or
    // 360 degrees moves no pixels and so does not hide the Exif value, while 90 answers 1 at once.
    if (auto transforms = isobmff::parse_primary_transforms(input_)) {
      for (const isobmff::ItemTransform& t : transforms->transforms)
        if (t.kind == isobmff::TransformKind::Mirror ||
            (t.kind == isobmff::TransformKind::Rotation && t.rotation_ccw_degrees % 360 != 0))
          return std::optional<int>{kIdentity};
    }
    auto tiff = primary_exif_payload(input_);
    if (!tiff) return std::optional<int>{kIdentity};
    // The codec layer's reader takes Exif data behind its "Exif\0\0" marker.
    std::vector<std::uint8_t> block{'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), tiff->begin(), tiff->end());
    return std::optional<int>{image::read_exif_orientation(block).value_or(kIdentity)};
  }
  // Accepts every value and ignores it: the limits handed to the decode are the guardrails given
  // at construction.
  std::expected<void, CodecError> set_allocation_limit(std::uint64_t) override { return {}; }

  std::expected<image::Picture, CodecError> read_image() override {
    // The first factor is widened so that the whole product is computed in 64 bits. A 128x64
    // picture gives 32768 bytes as RGBA8 and 65536 as RGBA16.
    const std::uint64_t bytes = std::uint64_t{probed_.width} * probed_.height * 4 * (wide() ? 2 : 1);
    image::Picture picture{layout(), probed_.width, probed_.height, {}};
    // Only this field is moved out of the probe; the width, height and output bits stay usable,
    // and wide() still reads them below.
    auto resolved = std::move(probed_.resolved_hevc_primary);
    std::expected<void, HeifDecodeError> done;
    try {
      done = wide() ? decode_storage_rgba16(input_, hint_, guardrails_, std::move(resolved), picture.data, bytes)
                    : decode_storage_rgba8(input_, hint_, guardrails_, std::move(resolved), picture.data, bytes);
    } catch (const std::bad_alloc&) {
      // Running out of memory becomes an ordinary error result; other exceptions pass through to
      // the caller.
      return std::unexpected(CodecError::memory_limit());
    }
    if (!done) return std::unexpected(to_image_error(done.error()));
    return picture;
  }

 private:
  // The layout, the byte count and the choice of storage decode all depend on this one test, so
  // they agree on the sample width. Any value but 16 means RGBA8.
  bool wide() const { return probed_.output_bits == 16; }

  std::span<const std::uint8_t> input_;
  ImageFamily hint_;
  image::DecodeGuardrails guardrails_;
  ProbedImage probed_;
};

// The decoder's error as the codec layer keeps it.
struct HeifErrorCause final : image::ErrorCause {
  explicit HeifErrorCause(HeifDecodeError e) : error(std::move(e)) {}
  // Qualified because the member message() hides the namespace function of the same name.
  std::string message() const override { return heic::message(error); }
  std::string debug() const override { return debug_string(error); }
  HeifDecodeError error;
};

constexpr std::array<const char*, 2> kAvifBrands{"avif", "avis"};
constexpr std::array<const char*, 9> kHeifBrands{"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "miaf"};

void register_heif_signatures(image::CodecRegistry& registry) {
  // The zero mask bytes cover the ftyp box's size field, which differs between files; the box type
  // and the major brand after it have to match exactly.
  const image::Bytes mask{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  auto signature = [](const char* brand) {
    image::Bytes s{0, 0, 0, 0, 'f', 't', 'y', 'p'};
    // Takes exactly four characters and leaves out the terminator, so the signature is 12 bytes
    // long like the mask.
    s.insert(s.end(), brand, brand + 4);
    return s;
  };
  for (const char* b : kAvifBrands) registry.register_signature("avif", signature(b), mask);
  for (const char* b : kHeifBrands) registry.register_signature("heif", signature(b), mask);
}

}  // namespace

CodecError to_image_error(const HeifDecodeError& error) {
  CodecError out{CodecError::Kind::decoding, message(error)};
  // The variant holds one alternative, so at most one of these two tests replaces the default
  // kind.
  if (std::holds_alternative<Unsupported>(error.v)) out.kind = CodecError::Kind::unsupported_feature;
  if (std::holds_alternative<Io>(error.v)) out.kind = CodecError::Kind::io;
  out.cause = std::make_shared<const HeifErrorCause>(error);
  return out;
}

image::HeifExifOrientation lookup_exif_orientation(std::span<const std::uint8_t> input) {
  const ExifOrientationInfo info = find_exif_orientation(input);
  image::HeifExifOrientation out;
  if (info.found) out.orientation = info.orientation;
  out.primary_rotated_or_mirrored = info.primary_rotated_or_mirrored;
  return out;
}

std::expected<std::unique_ptr<image::Decoder>, CodecError> open_heif_decoder(std::span<const std::uint8_t> input,
                                                                             ImageFamily hint,
                                                                             image::DecodeGuardrails guardrails) {
  // Checked before the probe so that oversized input is never parsed. A size equal to the limit
  // passes: with a limit of 1000, 1001 bytes are refused.
  if (guardrails.max_input_bytes && input.size() > *guardrails.max_input_bytes)
    return std::unexpected(to_image_error(lift(GuardrailError{InputTooLarge{input.size(), *guardrails.max_input_bytes}})));
  auto probed = probe_heif_image(input, hint, guardrails);
  if (!probed) return std::unexpected(to_image_error(probed.error()));
  return std::make_unique<HeifImageDecoder>(input, hint, std::move(guardrails), std::move(*probed));
}

std::array<bool, 3> register_heif_decoder_hooks(image::CodecRegistry& registry, image::DecodeGuardrails guardrails) {
  auto hook = [&registry](const char* extension, ImageFamily hint, image::DecodeGuardrails g) {
    // The captured guardrails are const inside the hook and copied for each call, so one call
    // cannot change the limits of the next.
    return registry.register_hook(extension, [hint, g = std::move(g)](std::span<const std::uint8_t> file) {
      return open_heif_decoder(file, hint, g);
    });
  };
  // Braced initialisers run from left to right, so the move in the last one comes after both
  // copies.
  const std::array<bool, 3> added{hook("heic", ImageFamily::Heif, guardrails), hook("heif", ImageFamily::Heif, guardrails),
                                  hook("avif", ImageFamily::Avif, std::move(guardrails))};
  // Signatures once for each registry (the program has one), whatever the hooks answered.
  static std::mutex mutex;
  static std::vector<const image::CodecRegistry*> signed_registries;
  // Held through the registration too, so a concurrent call for the same registry returns only
  // once the signatures are in.
  std::lock_guard lock(mutex);
  if (std::find(signed_registries.begin(), signed_registries.end(), &registry) == signed_registries.end()) {
    signed_registries.push_back(&registry);
    register_heif_signatures(registry);
  }
  return added;
}

}  // namespace avno::heic
