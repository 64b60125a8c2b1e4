/*
 * Finds out which image format a file has and makes a decoder for it. Detection looks at the first
 * 16 bytes, trying signatures registered at run time before the built-in table, and its result is
 * handed to creation, which calls either a registered factory or a built-in maker. Hooks and
 * signatures share one reader-writer lock, while the built-in table is constant and needs none.
 * Fallback behaviour for decoders lives here too.
 */
#include "libs/image/codec.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "libs/image/codec_own.h"

namespace avno::image {

std::uint64_t Decoder::total_bytes() const {
  auto [w, h] = dimensions();
  return byte_size(layout(), w, h);
}

// Only records the figure and cannot fail; a decoder has to consult allocation_limit_ itself for
// it to have effect.
std::expected<void, CodecError> Decoder::set_allocation_limit(std::uint64_t bytes) {
  allocation_limit_ = bytes;
  return {};
}

// Goes with reads_rows() returning false by default: a decoder that overrides one must override
// the other.
std::expected<void, CodecError> Decoder::read_rows(std::uint32_t, const std::function<void(Picture&&)>&) {
  return std::unexpected(CodecError{CodecError::Kind::unsupported_feature, "this decoder reads whole pictures only"});
}

// The language makes the first call construct the registry exactly once, even when threads race
// for it.
CodecRegistry& CodecRegistry::global() {
  static CodecRegistry registry;
  return registry;
}

bool CodecRegistry::register_hook(std::string extension, DecoderFactory factory) {
  // The search and the insertion share one exclusive lock, so two threads cannot both register the
  // same extension.
  std::unique_lock lock(mutex_);
  for (const auto& [ext, _] : hooks_) {
    if (ext == extension) return false;
  }
  hooks_.emplace_back(std::move(extension), std::move(factory));
  return true;
}

// Only the file byte is masked during detection, so the signature must hold zeros wherever its
// mask does. A signature longer than 16 bytes never matches, and an empty one matches every file.
// No hook is required here; without one, creation reports the extension as unsupported.
void CodecRegistry::register_signature(std::string extension, Bytes signature, Bytes mask) {
  std::unique_lock lock(mutex_);
  signatures_.push_back({std::move(extension), std::move(signature), std::move(mask)});
}

bool CodecRegistry::has_hook(std::string_view extension) const {
  std::shared_lock lock(mutex_);
  return std::any_of(hooks_.begin(), hooks_.end(), [&](const auto& h) { return h.first == extension; });
}

Detected CodecRegistry::detect(std::span<const std::uint8_t> file) const {
  // Clamped because first() requires the span to hold that many bytes.
  const auto head = file.first(std::min<std::size_t>(file.size(), 16));
  {
    std::shared_lock lock(mutex_);
    for (const auto& s : signatures_) {
      if (s.bytes.size() > head.size()) continue;
      bool match = true;
      for (std::size_t i = 0; i < s.bytes.size() && match; ++i) {
        const std::uint8_t m = i < s.mask.size() ? s.mask[i] : 0xFF;
        match = (head[i] & m) == s.bytes[i];
      }
      // The first match wins, so an earlier signature hides a later one that also fits.
      if (match) return s.extension;
    }
  }
  if (auto f = detect_builtin(head)) return *f;
  return std::monostate{};
}

std::expected<std::unique_ptr<Decoder>, CodecError> CodecRegistry::create(std::span<const std::uint8_t> file,
                                                                          const Detected& format) const {
  if (std::holds_alternative<std::monostate>(format)) return std::unexpected(CodecError{CodecError::Kind::unknown_format, {}});
  if (const auto* ext = std::get_if<std::string>(&format)) {
    // The factory is copied under the lock and called after its release, so a slow factory does
    // not block registration and one that registers something itself does not deadlock.
    DecoderFactory factory;
    {
      std::shared_lock lock(mutex_);
      for (const auto& [e, f] : hooks_) {
        // At most one entry can match, as register_hook refuses duplicates.
        if (e == *ext) factory = f;
      }
    }
    if (!factory) return std::unexpected(CodecError{CodecError::Kind::unsupported, *ext});
    return factory(file);
  }
  // The other two alternatives have returned above, so this get cannot throw.
  return make_builtin_decoder(std::get<BuiltinFormat>(format), file);
}

namespace {

// Sizes are stored because patterns and masks contain zero bytes, which would end a C string
// early.
struct BuiltinSignature {
  const char* bytes;
  std::size_t size;
  const char* mask;  // null: exact prefix
  std::size_t mask_size;
  BuiltinFormat format;
};

// The - 1 drops the literal's terminating NUL, which is not part of the pattern.
#define SIG(text, fmt) BuiltinSignature{text, sizeof(text) - 1, nullptr, 0, BuiltinFormat::fmt}
#define MSIG(text, m, fmt) BuiltinSignature{text, sizeof(text) - 1, m, sizeof(m) - 1, BuiltinFormat::fmt}

// Tried from top to bottom. The longest pattern is 12 bytes, so the 16-byte head passed by the
// registry is enough.
const BuiltinSignature kBuiltins[] = {
    SIG("\x89PNG\r\n\x1a\n", png),
    SIG("\xFF\xD8\xFF", jpeg),
    SIG("GIF89a", gif),
    SIG("GIF87a", gif),
    MSIG("RIFF\0\0\0\0WEBP", "\xFF\xFF\xFF\xFF\0\0\0\0", webp),
    SIG("MM\0\x2A", tiff),
    SIG("II\x2A\0", tiff),
    SIG("DDS ", dds),
    SIG("BM", bmp),
    SIG("\0\0\x01\0", ico),
    SIG("#?RADIANCE", hdr),
    MSIG("\0\0\0\0ftypavif", "\xFF\xFF\0\0", avif),
    SIG("\x76\x2F\x31\x01", exr),
    SIG("qoif", qoi),
    SIG("P1", pnm), SIG("P2", pnm), SIG("P3", pnm), SIG("P4", pnm), SIG("P5", pnm), SIG("P6", pnm), SIG("P7", pnm),
    SIG("farbfeld", farbfeld),
};
#undef SIG
#undef MSIG

// HEIF files have no built-in decoder; they are told apart so that they are refused as an
// unsupported format rather than as unknown data.
bool is_heif_brand(std::span<const std::uint8_t> head) {
  if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  const char* b = reinterpret_cast<const char*>(head.data() + 8);
  if (std::memcmp(b, "mif1", 4) == 0 || std::memcmp(b, "msf1", 4) == 0) return true;
  // Accepts hei or hev followed by one of c, m, s, x, such as heic. strchr also finds the
  // terminating NUL, hence the separate test for it.
  return b[0] == 'h' && b[1] == 'e' && (b[2] == 'i' || b[2] == 'v') && std::strchr("cmsx", b[3]) != nullptr &&
         b[3] != '\0';
}

}  // namespace

std::optional<BuiltinFormat> detect_builtin(std::span<const std::uint8_t> file) {
  for (const auto& s : kBuiltins) {
    if (s.size > file.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < s.size && match; ++i) {
      // Bytes past the mask must match exactly. For webp the mask clears bytes 4 to 7, the RIFF
      // size, while bytes 8 to 11 lie beyond it and must read WEBP. The casts matter where char is
      // signed: 0x89 would otherwise compare as a negative number.
      const std::uint8_t m = i < s.mask_size ? static_cast<std::uint8_t>(s.mask[i]) : 0xFF;
      match = (file[i] & m) == static_cast<std::uint8_t>(s.bytes[i]);
    }
    if (match) return s.format;
  }
  // Comes after the table, so a file with the avif brand is normally reported as avif.
  if (is_heif_brand(file)) return BuiltinFormat::heif;
  return std::nullopt;
}

const char* format_name(BuiltinFormat format) {
  switch (format) {
    case BuiltinFormat::png: return "PNG";
    case BuiltinFormat::jpeg: return "JPEG";
    case BuiltinFormat::gif: return "GIF";
    case BuiltinFormat::webp: return "WebP";
    case BuiltinFormat::tiff: return "TIFF";
    case BuiltinFormat::dds: return "DDS";
    case BuiltinFormat::bmp: return "BMP";
    case BuiltinFormat::ico: return "ICO";
    case BuiltinFormat::hdr: return "HDR";
    case BuiltinFormat::avif: return "AVIF";
    case BuiltinFormat::heif: return "heif/heic/avif";
    case BuiltinFormat::exr: return "OpenEXR";
    case BuiltinFormat::qoi: return "QOI";
    case BuiltinFormat::pnm: return "PNM";
    case BuiltinFormat::farbfeld: return "Farbfeld";
  }
  return "unknown";
}

std::expected<std::unique_ptr<Decoder>, CodecError> make_builtin_decoder(BuiltinFormat format,
                                                                         std::span<const std::uint8_t> file) {
  switch (format) {
    case BuiltinFormat::png: return make_png_decoder(file);
    case BuiltinFormat::jpeg: return make_jpeg_decoder(file);
    case BuiltinFormat::webp: return make_webp_decoder(file);
    case BuiltinFormat::tiff: return make_tiff_decoder(file);
    case BuiltinFormat::gif: return make_gif_decoder(file);
    case BuiltinFormat::dds: return make_dds_decoder(file);
    case BuiltinFormat::bmp: return make_bmp_decoder(file);
    case BuiltinFormat::ico: return make_ico_decoder(file);
    case BuiltinFormat::hdr: return make_hdr_decoder(file);
    case BuiltinFormat::exr: return make_exr_decoder(file);
    case BuiltinFormat::qoi: return make_qoi_decoder(file);
    case BuiltinFormat::pnm: return make_pnm_decoder(file);
    case BuiltinFormat::farbfeld: return make_farbfeld_decoder(file);
    // These two are recognised but have no decoder, so the error can name the format.
    case BuiltinFormat::avif:
    case BuiltinFormat::heif: return std::unexpected(CodecError{CodecError::Kind::unsupported, format_name(format)});
  }
  // Reached only by a value outside the enumerators, since the switch covers each of them.
  return std::unexpected(CodecError{CodecError::Kind::unsupported, format_name(format)});
}

}  // namespace avno::image
