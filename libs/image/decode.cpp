#include "libs/image/decode.h"

#include <cstring>
#include <fmt/format.h>
#include <mutex>

#include "libs/image/color_management.h"
#include "libs/image/jxl_hook.h"
#include "libs/image/resize.h"
#include "libs/image/tiff_fallback.h"
#include "libs/log/backend_log.h"

namespace avno::image {
namespace {

constexpr std::string_view kDecodeTarget = "orvi_image::decode";

const char* tf(bool v) { return v ? "true" : "false"; }

// mif1, msf1, and "he" + i or v + c, m, s or x as the major brand of an ftyp at the start.
bool has_heif_major_brand(std::span<const std::uint8_t> f) {
  if (f.size() < 12 || std::memcmp(f.data() + 4, "ftyp", 4) != 0) return false;
  const char* b = reinterpret_cast<const char*>(f.data() + 8);
  if (std::memcmp(b, "mif1", 4) == 0 || std::memcmp(b, "msf1", 4) == 0) return true;
  return b[0] == 'h' && b[1] == 'e' && (b[2] == 'i' || b[2] == 'v') &&
         (b[3] == 'c' || b[3] == 'm' || b[3] == 's' || b[3] == 'x');
}

bool is_jpeg_xl(std::span<const std::uint8_t> f) {
  static constexpr std::uint8_t kBox[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if (f.size() >= 2 && f[0] == 0xFF && f[1] == 0x0A) return true;
  return f.size() >= 12 && std::memcmp(f.data(), kBox, 12) == 0;
}

struct Decoded {
  Picture picture;
  std::optional<Bytes> profile;
  std::optional<int> orientation;
  bool shrunk = false;  // `picture` is the shrink target's 8-bit RGB already
};

std::optional<int> heif_exif_orientation(std::span<const std::uint8_t> file);

// The orientation to apply, by the family of the file.
std::optional<int> orientation_to_apply(std::span<const std::uint8_t> file, std::optional<int> from_decoder) {
  if (has_heif_major_brand(file)) return heif_exif_orientation(file);
  if (is_jpeg_xl(file)) return std::nullopt;      // libjxl orients while decoding
  if (from_decoder) return from_decoder;
  return read_exif_orientation(file);
}

// The shrink target of a picture stored `w` x `h` that `orientation` turns, in stored axes: the
// target is asked for the turned size and turned back.
std::pair<std::uint32_t, std::uint32_t> stored_shrink_target(const ShrinkTarget& shrink, std::uint32_t w,
                                                             std::uint32_t h, std::optional<int> orientation) {
  if (!orientation || *orientation < 5 || *orientation > 8) return shrink(w, h);
  const auto [tw, th] = shrink(h, w);
  return {th, tw};
}

// Source rows a band while a picture is shrunk as it is decoded.
constexpr std::uint32_t kBandRows = 64;

// The picture shrunk to `tw` x `th` while `d` decodes it a band of rows at a time.
std::expected<Picture, CodecError> read_shrinking(Decoder& d, std::uint32_t w, std::uint32_t h, std::uint32_t tw,
                                                  std::uint32_t th) {
  Lanczos3Rgb8Shrink shrink(w, h, tw, th);
  bool fed = true;
  auto read = d.read_rows(kBandRows, [&](Picture&& band) { fed = shrink.add_rows(to_rgb8(std::move(band)).data) && fed; });
  if (!read) return std::unexpected(std::move(read.error()));
  auto pixels = fed ? shrink.finish() : std::unexpected(std::string("bands do not match the image size"));
  if (!pixels) return std::unexpected(CodecError{CodecError::Kind::decoding, "failed to resize image: " + pixels.error()});
  return Picture{Layout::rgb8, tw, th, std::move(*pixels)};
}

std::expected<Decoded, CodecError> run_decoder(std::span<const std::uint8_t> file, const Detected& format,
                                             std::uint32_t min_long_edge, const ShrinkTarget* shrink,
                                             std::pair<std::uint32_t, std::uint32_t>& size) {
  auto decoder = CodecRegistry::global().create(file, format);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  Decoder& d = **decoder;
  auto [w, h] = d.dimensions();
  size = {w, h};
  if (static_cast<std::uint64_t>(w) * h > MAX_DECODE_PIXELS || d.total_bytes() > MAX_DECODE_BYTES) {
    return std::unexpected(CodecError::memory_limit());
  }
  Decoded out;
  if (auto icc = d.icc_profile()) {
    out.profile = std::move(*icc);
  } else {
    log_decode_warning("failed to read embedded ICC profile: " + icc.error().text());
  }
  if (auto o = d.orientation()) {
    out.orientation = *o;
  } else {
    log_decode_warning("failed to read image orientation from decoder: " + o.error().text());
  }
  // The output counts at the size it is decoded at: what a reduced scale leaves over goes to
  // what the decoder needs besides, such as a progressive JPEG's coefficients.
  if (min_long_edge > 0) d.set_scale_hint(min_long_edge);
  const std::uint64_t total = d.total_bytes();
  if (total > MAX_DECODE_BYTES) return std::unexpected(CodecError::memory_limit());
  if (auto set = d.set_allocation_limit(MAX_DECODE_BYTES - total); !set) return std::unexpected(set.error());
  // With no profile to convert, the shrink needs only the rows in order: a decoder that hands
  // them out shrinks while it decodes, and the whole picture is never held. An orientation is
  // applied to the shrunk picture afterwards.
  if (shrink != nullptr && d.reads_rows() && (!out.profile || out.profile->empty())) {
    const auto [tw, th] = stored_shrink_target(*shrink, w, h, orientation_to_apply(file, out.orientation));
    if (tw != w || th != h) {
      auto shrunk = read_shrinking(d, w, h, tw, th);
      if (!shrunk) return std::unexpected(std::move(shrunk.error()));
      out.picture = std::move(*shrunk);
      out.shrunk = true;
      return out;
    }
  }
  auto picture = d.read_image();
  if (!picture) return std::unexpected(std::move(picture.error()));
  out.picture = std::move(*picture);
  return out;
}

std::once_flag hooks_once;

std::mutex heif_registrar_mutex;
HookRegistrars::Heif& heif_registrar() {
  static HookRegistrars::Heif registrar;
  return registrar;
}
HeifOrientationLookup& heif_orientation_lookup() {
  static HeifOrientationLookup lookup;
  return lookup;
}

// The HEIF decoder's Exif lookup decides alone, not the decoder object: the first valid value
// over all of the primary item's Exif items, never on top of the item's own rotation or mirror.
std::optional<int> heif_exif_orientation(std::span<const std::uint8_t> file) {
  HeifOrientationLookup lookup;
  {
    std::lock_guard lock(heif_registrar_mutex);
    lookup = heif_orientation_lookup();
  }
  if (!lookup) return std::nullopt;
  const HeifExifOrientation found = lookup(file);
  if (!found.orientation || *found.orientation < 2 || *found.orientation > 8 || found.primary_rotated_or_mirrored)
    return std::nullopt;
  return found.orientation;
}

}  // namespace

void log_decode_warning(std::string_view text) { log::log_library_record(log::Level::warn, kDecodeTarget, text); }

void activate_decoder_hooks(CodecRegistry& registry, const HookRegistrars& registrars) {
  const std::array<bool, 3> reg = registrars.heif ? registrars.heif(registry, default_guardrails())
                                                   : std::array<bool, 3>{false, false, false};
  const bool heic = registry.has_hook("heic"), heif = registry.has_hook("heif"), avif = registry.has_hook("avif");
  const bool jxl_now = registrars.jxl ? registrars.jxl(registry, default_guardrails()) : false;
  const bool jxl = registry.has_hook("jxl");
  const std::string states = fmt::format("registration_result=(heic:{}, heif:{}, avif:{}), active_hooks=(heic:{}, heif:{}, avif:{})",
                                         tf(reg[0]), tf(reg[1]), tf(reg[2]), tf(heic), tf(heif), tf(avif));
  if (!heic && !heif) {
    log_decode_warning("failed to activate HEIF/HEIC decoder hooks; " + states);
  } else if (!reg[0] || !reg[1] || !reg[2]) {
    log_decode_warning(
        "orvi_heic decoder hooks only partially registered (usually because another initializer registered first); " +
        states);
  }
  if (!jxl) {
    log_decode_warning(fmt::format("failed to activate JPEG XL decoder hook; registered_now={}, active_hook={}",
                                   tf(jxl_now), tf(jxl)));
  }
}

void set_heif_hook_registrar(HookRegistrars::Heif registrar, HeifOrientationLookup orientation) {
  std::lock_guard lock(heif_registrar_mutex);
  heif_registrar() = std::move(registrar);
  heif_orientation_lookup() = std::move(orientation);
}

std::expected<Rgb8Image, ImageProcessingError> decode_image(std::span<const std::uint8_t> file) {
  return decode_image_for_shrink(file, 0, nullptr);
}

std::expected<Rgb8Image, ImageProcessingError> decode_image_for_shrink(std::span<const std::uint8_t> file,
                                                                        std::uint32_t min_long_edge,
                                                                        std::pair<std::uint32_t, std::uint32_t>* full_size,
                                                                        const ShrinkTarget* shrink) {
  std::call_once(hooks_once, [] {
    HookRegistrars registrars{{}, register_jxl_decoder_hook};
    {
      std::lock_guard lock(heif_registrar_mutex);
      registrars.heif = heif_registrar();
    }
    activate_decoder_hooks(CodecRegistry::global(), registrars);
  });
  const Detected format = CodecRegistry::global().detect(file);
  std::pair<std::uint32_t, std::uint32_t> size{0, 0};
  auto decoded = run_decoder(file, format, min_long_edge, shrink, size);
  if (!decoded) {
    const auto* builtin = std::get_if<BuiltinFormat>(&format);
    if (builtin == nullptr || *builtin != BuiltinFormat::tiff) {
      return std::unexpected(from_codec_error(std::move(decoded.error())));
    }
    auto fallback = decode_tiff_fallback(file);
    if (!fallback) return std::unexpected(merge_tiff_errors(std::move(decoded.error()), std::move(fallback.error())));
    decoded = Decoded{std::move(fallback->picture), std::move(fallback->profile), fallback->orientation};
    size = {decoded->picture.width, decoded->picture.height};
  }
  const std::optional<int> o = orientation_to_apply(file, decoded->orientation);
  const bool turns = o && *o >= 2 && *o <= 8;
  if (decoded->shrunk && !turns) {
    if (full_size != nullptr) *full_size = size;
    return Rgb8Image{decoded->picture.width, decoded->picture.height, std::move(decoded->picture.data)};
  }
  Picture picture = std::move(decoded->picture);
  if (!decoded->shrunk) {
    picture = convert_embedded_icc_profile(std::move(picture), std::move(decoded->profile));
    if (bytes_per_pixel(picture.layout) > 3) picture = to_rgb8(std::move(picture));
  }
  if (turns && shrink != nullptr && !decoded->shrunk) {
    // A picture to be turned is shrunk to the target of its stored size first, so the turn
    // moves only the small picture's pixels.
    picture = to_rgb8(std::move(picture));
    const auto [tw, th] = stored_shrink_target(*shrink, size.first, size.second, o);
    if (tw != picture.width || th != picture.height) {
      auto shrunk = resize_lanczos3_rgb8(picture.data, picture.width, picture.height, tw, th);
      if (!shrunk)
        return std::unexpected(ImageProcessingError::postprocess("failed to resize image: " + shrunk.error()));
      picture = Picture{Layout::rgb8, tw, th, std::move(*shrunk)};
    }
  }
  if (o) picture = apply_orientation(std::move(picture), *o);
  picture = to_rgb8(std::move(picture));
  if (full_size != nullptr) {
    // The stored size, turned like the picture.
    const bool turned = (picture.width > picture.height) != (size.first > size.second) && size.first != size.second;
    *full_size = turned ? std::pair{size.second, size.first} : size;
  }
  return Rgb8Image{picture.width, picture.height, std::move(picture.data)};
}

}  // namespace avno::image
