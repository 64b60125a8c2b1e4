/*
 * Turns embedded ICC colour into sRGB with lcms2, and CMYK samples into RGB with or without a
 * profile. A profile's bytes first pass the layout check, then are parsed or taken from the
 * process-wide cache; a picture's profile is then tested for being sRGB already or using PQ or
 * HLG, and what remains drives a transform. Parsed profiles and in-place transforms are shared
 * pointers, so an entry dropped from the cache stays alive while a conversion uses it. The cache
 * mutex guards lookups and insertions, while parsing and transform building run outside it.
 * Failures travel as strings inside variants until a warning is written, and the picture then
 * comes back unconverted.
 */
#include "libs/image/color_management.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "libs/log/backend_log.h"

namespace avno::image {
namespace {

constexpr std::string_view kTarget = "orvi_image::color_management";
constexpr std::size_t kCacheEntries = 8;
constexpr std::size_t kMaxCachedBytes = 4'194'304;
// Inputs at which curves_match compares two curves. They crowd towards black, six of the 17 lying
// at or below 0.06, since a small input error there changes the shape of a transfer curve most.
constexpr std::array<float, 17> kCurveSamplePoints = {0.0f,  0.003f, 0.01f, 0.02f, 0.04f, 0.06f, 0.1f,  0.18f, 0.25f,
                                                      0.33f, 0.5f,   0.66f, 0.75f, 0.85f, 0.9f,  0.96f, 1.0f};

void warn(const std::string& text) { log::log_library_record(log::Level::warn, kTarget, text); }

// lcms2 reports through one global handler; the text is kept per thread for the caller.
thread_local std::string lcms_message;
// A null text is stored as empty, which makes take_lcms_message use its fallback.
void on_lcms_error(cmsContext, cmsUInt32Number, const char* text) { lcms_message = text != nullptr ? text : ""; }
// Clearing after the read keeps one failure's text from being reported for a later one on the same
// thread.
std::string take_lcms_message(const char* fallback) {
  std::string m = lcms_message.empty() ? fallback : lcms_message;
  lcms_message.clear();
  return m;
}

using Profile = std::shared_ptr<void>;
using Transform = std::shared_ptr<void>;

// The null case is split off because a shared_ptr built from null with a deleter still runs that
// deleter.
Profile own_profile(cmsHPROFILE p) {
  return p == nullptr ? Profile{} : Profile(p, [](void* h) { cmsCloseProfile(h); });
}
Transform own_transform(cmsHTRANSFORM t) {
  return t == nullptr ? Transform{} : Transform(t, [](void* h) { cmsDeleteTransform(h); });
}

// Built once, under the language's guarantee for local statics, so concurrent first calls are
// fine. The handler is set before the profile is created, and parse calls this function for that
// side effect too.
const Profile& srgb_profile() {
  static const Profile p = [] {
    cmsSetLogErrorHandler(on_lcms_error);
    return own_profile(cmsCreate_sRGBProfile());
  }();
  return p;
}

// Grey on the sRGB curve, with sRGB's white point.
const Profile& gray_srgb_profile() {
  static const Profile p = [] {
    auto* red = static_cast<const cmsToneCurve*>(cmsReadTag(srgb_profile().get(), cmsSigRedTRCTag));
    auto* white = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb_profile().get(), cmsSigMediaWhitePointTag));
    cmsCIExyY wp;
    // D50, the white of the ICC connection space, stands in when the tag cannot be read.
    cmsXYZ2xyY(&wp, white != nullptr ? white : cmsD50_XYZ());
    return own_profile(cmsCreateGrayProfile(&wp, red));
  }();
  return p;
}

// Big-endian read without a bounds check: the caller must know that at + 3 is inside the span. The
// first byte is widened before its shift because 0x80 << 24 does not fit an int.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The tag table and text checks made before the library sees the bytes; an error text or none.
std::optional<std::string> check_layout(std::span<const std::uint8_t> b) {
  // The declared tag count is capped by the 12-byte entries that fit after the 132 leading bytes:
  // 156 bytes claiming 1000 tags give min(1000, 24 / 12) = 2. Below 132 bytes there are no
  // entries, so the check passes and the verdict is left to lcms2.
  const std::size_t n = b.size() < 132 ? 0 : std::min<std::size_t>(be32(b, 128), (b.size() - 132) / 12);
  constexpr const char* kTags = "profile tags exceed the supported layout";
  if (n > 256) return kTags;
  struct Tag {
    std::uint32_t sig, offset, size;
  };
  std::vector<Tag> tags;
  for (std::size_t i = 0; i < n; ++i) {
    const Tag t{be32(b, 132 + i * 12), be32(b, 136 + i * 12), be32(b, 140 + i * 12)};
    // Repeated signatures are refused. The quadratic scan stays cheap because n is at most 256
    // here.
    for (const Tag& e : tags) {
      if (e.sig == t.sig) return kTags;
    }
    tags.push_back(t);
  }
  auto inside = [&](const Tag& t) {
    // The sum is taken in 64 bits so that a large offset plus size cannot wrap round to a small
    // number. The minimum of 4 lets the loops below read the type signature; tags that fail this
    // test are skipped, not refused.
    return t.size >= 4 && static_cast<std::uint64_t>(t.offset) + t.size <= b.size();
  };
  for (const Tag& t : tags) {
    if (!inside(t)) continue;
    const auto type = b.subspan(t.offset, 4);
    if (std::memcmp(type.data(), "mAB ", 4) == 0 || std::memcmp(type.data(), "mBA ", 4) == 0) {
      // In these two types bytes 8 and 9 hold the input and output channel counts. The size test
      // comes first so that both bytes are known to lie inside the tag.
      if (t.size < 10 || b[t.offset + 8] > 4 || b[t.offset + 9] > 4) return kTags;
    }
  }
  // Both totals run over all tags, and data shared by several entries counts once per entry: 200
  // tags pointing at one 8192-byte text add up to 1,638,400 bytes and are refused.
  std::uint64_t items = 0, bytes = 0;
  constexpr const char* kText = "profile text exceeds the supported size";
  for (const Tag& t : tags) {
    if (!inside(t)) continue;
    const auto type = b.subspan(t.offset, 4);
    if (std::memcmp(type.data(), "text", 4) == 0 || std::memcmp(type.data(), "desc", 4) == 0) {
      ++items, bytes += t.size;
    } else if (std::memcmp(type.data(), "mluc", 4) == 0) {
      // A record count that is unreadable or zero is taken as 1, then capped by the 12-byte
      // records that fit after the first 16 bytes. A 40-byte tag claiming a million records is
      // thus walked for (40 - 16) / 12 = 2, and the length read below stays inside the tag.
      std::uint64_t records = t.size < 12 ? 1 : be32(b, t.offset + 8);
      if (records == 0) records = 1;
      const std::uint64_t fit = t.size < 16 ? 0 : (t.size - 16) / 12;
      records = std::min(records, fit);
      for (std::uint64_t r = 0; r < records; ++r) {
        ++items, bytes += be32(b, t.offset + 16 + r * 12 + 4);
        if (items > 4096 || bytes > 1'048'576) return kText;
      }
    }
    if (items > 4096 || bytes > 1'048'576) return kText;
  }
  return std::nullopt;
}

// One parsed profile with the transforms built from it, one per layout. `bytes` is the key and is
// never null, as entries are created with it set; position relies on that.
struct CacheEntry {
  std::vector<std::pair<Layout, Transform>> transforms;
  std::shared_ptr<const Bytes> bytes;
  Profile profile;
};

// Neither position nor find takes the mutex: the caller must hold it, and must not use the
// returned iterator or pointer after releasing it.
struct ProfileCache {
  std::mutex mutex;
  std::deque<CacheEntry> entries;  // least recently used first

  std::deque<CacheEntry>::iterator position(std::span<const std::uint8_t> b) {
    return std::find_if(entries.begin(), entries.end(), [&](const CacheEntry& e) {
      // The key is the full content, not a hash, so different profiles cannot be confused. Sizes
      // are compared first because std::equal is given only one end.
      return e.bytes->size() == b.size() && std::equal(b.begin(), b.end(), e.bytes->begin());
    });
  }
  CacheEntry* find(std::span<const std::uint8_t> b) {
    auto it = position(b);
    return it == entries.end() ? nullptr : &*it;
  }
};

ProfileCache& profile_cache() {
  static ProfileCache cache;
  return cache;
}

// Returns null on failure, and writes `error` only then.
Profile parse(std::span<const std::uint8_t> b, std::string& error) {
  srgb_profile();  // installs the error handler
  Profile p = own_profile(cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size())));
  if (!p) error = take_lcms_message("the profile could not be read");
  return p;
}

// Gives the parsed profile or an error text. Profiles above the size limit are parsed on each
// call, and so are those that fail, since only successes are stored.
std::variant<Profile, std::string> cached_profile(std::span<const std::uint8_t> b) {
  std::string error;
  if (b.size() > kMaxCachedBytes) {
    Profile p = parse(b, error);
    if (!p) return error;
    return p;
  }
  ProfileCache& cache = profile_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.position(b); it != cache.entries.end()) {
      // The entry is moved out before the erase, which would destroy it, and goes to the back as
      // the most recently used.
      CacheEntry moved = std::move(*it);
      cache.entries.erase(it);
      cache.entries.push_back(std::move(moved));
      return cache.entries.back().profile;
    }
  }
  // Parsing happens without the lock so that a slow profile does not hold up other threads. Two
  // threads may therefore parse the same bytes at once; the second to get the lock finds the entry
  // below and drops its own copy.
  Profile p = parse(b, error);
  if (!p) return error;
  std::lock_guard lock(cache.mutex);
  if (CacheEntry* e = cache.find(b)) return e->profile;
  // The front is the least recently used entry. Evicting before the push keeps the count within
  // the limit.
  if (cache.entries.size() == kCacheEntries) cache.entries.pop_front();
  cache.entries.push_back({{}, std::make_shared<const Bytes>(b.begin(), b.end()), p});
  return p;
}

// A missing curve matches nothing, not even another missing one, so the null test comes before the
// identity test.
bool curves_match(const cmsToneCurve* a, const cmsToneCurve* b, float tolerance) {
  if (a == nullptr || b == nullptr) return false;
  if (a == b) return true;
  for (float x : kCurveSamplePoints) {
    const float d = std::fabs(cmsEvalToneCurveFloat(a, x) - cmsEvalToneCurveFloat(b, x));
    // Written as a negation so that a NaN difference counts as a mismatch.
    if (!(d <= tolerance)) return false;
  }
  return true;
}

// The reference transfer functions (ITU-T H.273), as the decoding curves an ICC profile holds.
const cmsToneCurve* transfer_curve(int code) {
  auto build = [](auto f) {
    std::vector<float> t(4096);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = f(static_cast<double>(i) / (t.size() - 1));
    return cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(t.size()), t.data());
  };
  static const cmsToneCurve* pq = build([](double e) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(e, 1 / m2);
    // The max keeps a negative base out of pow, which would return NaN. At e = 1, p is 1 and both
    // numerator and denominator are 0.1640625, so full signal decodes to 1.
    return static_cast<float>(std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1));
  });
  static const cmsToneCurve* hlg = build([](double e) {
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    // The two branches meet at e = 0.5: the square gives 0.25 / 3 = 1/12, and the exponential
    // gives (4a + b) / 12 = 1/12.
    return static_cast<float>(e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12);
  });
  return code == 16 ? pq : code == 18 ? hlg : nullptr;
}

// The tolerance is five times that of the sRGB test, so approximate PQ and HLG curves are
// recognised too.
bool curve_has_transfer(const cmsToneCurve* curve, int code) {
  const cmsToneCurve* reference = transfer_curve(code);
  return reference != nullptr && curves_match(curve, reference, 0.01f);
}

// The curve belongs to the profile: do not free it or keep it longer than the profile.
const cmsToneCurve* curve(const Profile& p, cmsTagSignature sig) {
  return cmsIsTag(p.get(), sig) ? static_cast<const cmsToneCurve*>(cmsReadTag(p.get(), sig)) : nullptr;
}

bool is_srgb(const Profile& p) {
  const Profile& s = srgb_profile();
  const cmsColorSpaceSignature space = cmsGetColorSpace(p.get());
  // Grey is judged by its curve alone, against sRGB's red curve, the one gray_srgb_profile uses as
  // well.
  if (space == cmsSigGrayData) return curves_match(curve(p, cmsSigGrayTRCTag), curve(s, cmsSigRedTRCTag), 0.002f);
  if (space != cmsSigRgbData) return false;
  for (cmsTagSignature sig : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    if (!cmsIsTag(p.get(), sig)) return false;
    const auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.get(), sig));
    const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(s.get(), sig));
    if (a == nullptr || b == nullptr || !(std::fabs(a->X - b->X) <= 0.002) || !(std::fabs(a->Y - b->Y) <= 0.002) ||
        !(std::fabs(a->Z - b->Z) <= 0.002)) {
      return false;
    }
  }
  for (cmsTagSignature sig : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
    if (!curves_match(curve(p, sig), curve(s, sig), 0.002f)) return false;
  }
  return true;
}

// The cicp tag is asked first, but another value there does not settle it: the curves are still
// compared, and one matching channel is enough. In colour spaces other than grey and RGB only the
// tag counts.
bool uses_pq_or_hlg(const Profile& p) {
  if (cmsIsTag(p.get(), cmsSigcicpTag)) {
    const auto* v = static_cast<const cmsVideoSignalType*>(cmsReadTag(p.get(), cmsSigcicpTag));
    if (v != nullptr && (v->TransferCharacteristics == 16 || v->TransferCharacteristics == 18)) return true;
  }
  const cmsColorSpaceSignature space = cmsGetColorSpace(p.get());
  std::vector<cmsTagSignature> sigs;
  if (space == cmsSigGrayData) sigs = {cmsSigGrayTRCTag};
  if (space == cmsSigRgbData) sigs = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (cmsTagSignature sig : sigs) {
    if (const cmsToneCurve* c = curve(p, sig); c != nullptr && (curve_has_transfer(c, 16) || curve_has_transfer(c, 18))) {
      return true;
    }
  }
  return false;
}

// An empty `profile` means that the picture is to be left as it is. `bytes` is a view used as the
// cache key, so the caller's buffer must outlive this object.
struct PreparedProfile {
  std::span<const std::uint8_t> bytes;
  Profile profile;
};

// The layout check must precede cached_profile, which hands the bytes to lcms2. An empty or sRGB
// profile ends silently, the other refusals with a warning.
PreparedProfile prepare_embedded_profile(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::variant<Profile, std::string> parsed;
  if (auto bad = check_layout(bytes)) {
    parsed = *bad;
  } else {
    parsed = cached_profile(bytes);
  }
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    warn("failed to parse embedded ICC profile: " + *error);
    return {};
  }
  Profile p = std::get<Profile>(std::move(parsed));
  if (is_srgb(p)) return {};
  if (uses_pq_or_hlg(p)) {
    warn("embedded ICC profile uses PQ/HLG transfer; skipping ICC transform because tone mapping is not implemented");
    return {};
  }
  return {bytes, std::move(p)};
}

// build_transform dereferences the result unchecked, so a new layout needs a case here.
std::optional<cmsUInt32Number> lcms_type(Layout layout) {
  switch (layout) {
    case Layout::l8: return TYPE_GRAY_8;
    case Layout::la8: return TYPE_GRAYA_8;
    case Layout::rgb8: return TYPE_RGB_8;
    case Layout::rgba8: return TYPE_RGBA_8;
    case Layout::l16: return TYPE_GRAY_16;
    case Layout::la16: return TYPE_GRAYA_16;
    case Layout::rgb16: return TYPE_RGB_16;
    case Layout::rgba16: return TYPE_RGBA_16;
    case Layout::rgb32f: return TYPE_RGB_FLT;
    case Layout::rgba32f: return TYPE_RGBA_FLT;
  }
  return std::nullopt;
}

std::variant<Transform, std::string> build_transform(const Profile& source, Layout layout) {
  const bool grey = channels(layout) <= 2;
  const cmsUInt32Number type = *lcms_type(layout);
  // The same pixel type on both sides keeps the buffer size unchanged, which in-place use and
  // transform_copy depend on. Without COPY_ALPHA lcms2 would not write the alpha samples of a
  // separate output. NOCACHE switches off the one-pixel cache, so threads sharing a transform do
  // not share that state.
  cmsHTRANSFORM t = cmsCreateTransform(source.get(), type, (grey ? gray_srgb_profile() : srgb_profile()).get(), type,
                                       INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
  if (t == nullptr) return take_lcms_message("the profile does not fit the picture's colour model");
  return own_transform(t);
}

// The cached in-place transform of an 8-bit layout, built and added to the profile's cache
// entry on first use.
std::variant<Transform, std::string> in_place_transform(const PreparedProfile& prepared, Layout layout) {
  // The same limit as in cached_profile: larger profiles have no entry to attach a transform to.
  const bool cacheable = prepared.bytes.size() <= kMaxCachedBytes;
  ProfileCache& cache = profile_cache();
  if (cacheable) {
    std::lock_guard lock(cache.mutex);
    if (CacheEntry* e = cache.find(prepared.bytes)) {
      for (const auto& [l, t] : e->transforms) {
        if (l == layout) return t;
      }
    }
  }
  auto built = build_transform(prepared.profile, layout);
  if (const auto* t = std::get_if<Transform>(&built); t != nullptr && cacheable) {
    std::lock_guard lock(cache.mutex);
    // The lock was released during the build, so the entry is looked up again. It may have been
    // evicted, in which case the transform is used once and not stored, or another thread may have
    // added the same layout, whose transform then wins.
    if (CacheEntry* e = cache.find(prepared.bytes)) {
      for (const auto& [l, existing] : e->transforms) {
        if (l == layout) return existing;
      }
      e->transforms.emplace_back(layout, *t);
    }
  }
  return built;
}

// Writes to a new buffer and leaves the source untouched, so the caller still has the original if
// this fails.
std::variant<Bytes, std::string> transform_copy(const PreparedProfile& prepared, const Picture& p) {
  auto t = build_transform(prepared.profile, p.layout);
  if (const auto* error = std::get_if<std::string>(&t)) return *error;
  Bytes out(p.data.size());
  cmsDoTransform(std::get<Transform>(t).get(), p.data.data(), out.data(),
                 static_cast<cmsUInt32Number>(static_cast<std::uint64_t>(p.width) * p.height));
  return out;
}

Picture transform_to_srgb(const PreparedProfile& prepared, Picture picture) {
  if (!prepared.profile) return picture;
  const bool grey = channels(picture.layout) <= 2;
  const cmsColorSpaceSignature space = cmsGetColorSpace(prepared.profile.get());
  if (space != (grey ? cmsSigGrayData : cmsSigRgbData)) {
    warn("failed to convert embedded ICC profile to sRGB: the profile's colour space does not match the image");
    return picture;
  }
  std::variant<Bytes, std::string> copied = std::string();
  if (bytes_per_sample(picture.layout) == 1) {
    // 8-bit pictures with a lookup-table profile go through a separate buffer first; without such
    // tables, or if that fails, the cached in-place transform is tried. When that cannot be built
    // either, a last copy attempt supplies the error text for the warning.
    const bool lut = cmsIsTag(prepared.profile.get(), cmsSigAToB0Tag) || cmsIsTag(prepared.profile.get(), cmsSigAToB1Tag) ||
                     cmsIsTag(prepared.profile.get(), cmsSigAToB2Tag);
    if (lut) copied = transform_copy(prepared, picture);
    if (!lut || std::holds_alternative<std::string>(copied)) {
      auto t = in_place_transform(prepared, picture.layout);
      if (const auto* transform = std::get_if<Transform>(&t)) {
        cmsDoTransform(transform->get(), picture.data.data(), picture.data.data(),
                       static_cast<cmsUInt32Number>(static_cast<std::uint64_t>(picture.width) * picture.height));
        return picture;
      }
      copied = transform_copy(prepared, picture);
    }
  } else {
    copied = transform_copy(prepared, picture);
  }
  if (const auto* error = std::get_if<std::string>(&copied)) {
    warn("failed to convert embedded ICC profile to sRGB: " + *error);
    return picture;
  }
  picture.data = std::get<Bytes>(std::move(copied));
  return picture;
}

}  // namespace

Picture convert_embedded_icc_profile(Picture picture, std::optional<Bytes> profile) {
  // This local must stay alive through the conversion, because `prepared` only views it. With no
  // profile it is empty, and the picture passes through without a warning.
  const Bytes bytes = profile ? std::move(*profile) : Bytes{};
  const PreparedProfile prepared = prepare_embedded_profile(bytes);
  return transform_to_srgb(prepared, std::move(picture));
}

// `samples` must hold at least pixels * 4 bytes; this is not checked. Afterwards the first pixels
// * 3 bytes are RGB and the rest is leftover data. Each way a profile can fail leaves `transform`
// empty, which selects the plain formula. The parsed profile is cached, but the transform is built
// anew on each call.
void cmyk_to_srgb_in_place(std::span<std::uint8_t> samples, std::uint64_t pixels, bool inverted,
                           std::optional<std::span<const std::uint8_t>> profile) {
  Transform transform;
  if (profile && !profile->empty()) {
    std::variant<Profile, std::string> parsed;
    if (auto bad = check_layout(*profile)) {
      parsed = *bad;
    } else {
      parsed = cached_profile(*profile);
    }
    if (const auto* error = std::get_if<std::string>(&parsed)) {
      warn("failed to parse embedded ICC profile: " + *error);
    } else if (cmsGetColorSpace(std::get<Profile>(parsed).get()) != cmsSigCmykData) {
      warn("failed to convert embedded ICC profile to sRGB: the profile's colour space does not match the image");
    } else {
      cmsHTRANSFORM t = cmsCreateTransform(std::get<Profile>(parsed).get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                           srgb_profile().get(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
      if (t == nullptr) warn("failed to convert embedded ICC profile to sRGB: " + take_lcms_message("no transform"));
      transform = own_transform(t);
    }
  }
  // In chunks through a small buffer: each chunk's output ends before the next chunk's input
  // starts, so the buffer can be shared.
  constexpr std::uint64_t kChunk = 4096;
  std::array<std::uint8_t, kChunk * 3> rgb;
  for (std::uint64_t first = 0; first < pixels; first += kChunk) {
    const std::uint64_t n = std::min(kChunk, pixels - first);
    const std::uint8_t* in = samples.data() + first * 4;
    if (transform) {
      cmsDoTransform(transform.get(), in, rgb.data(), static_cast<cmsUInt32Number>(n));
    } else {
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t* px = in + i * 4;
        // Keep = 255 - ink: the stored value itself for inverted files.
        const unsigned k = inverted ? px[3] : 255u - px[3];
        for (int c = 0; c < 3; ++c) {
          const unsigned keep = inverted ? px[c] : 255u - px[c];
          // Adding 127 rounds to the nearest value: 200 * 200 = 40000 gives 40127 / 255 = 157,
          // where plain division gives 156. The largest case, 255 * 255, still yields 255.
          rgb[i * 3 + c] = static_cast<std::uint8_t>((keep * k + 127) / 255);
        }
      }
    }
    // The detour through `rgb` is needed because the first chunk's output, bytes 0 to 12287, lies
    // over its own input. The second ends at byte 24575, while the third chunk's input starts at
    // 32768.
    std::memcpy(samples.data() + first * 3, rgb.data(), n * 3);
  }
}

std::vector<Bytes> profile_cache_keys_for_test() {
  ProfileCache& cache = profile_cache();
  std::lock_guard lock(cache.mutex);
  std::vector<Bytes> keys;
  for (const auto& e : cache.entries) keys.push_back(*e.bytes);
  return keys;
}

void clear_profile_cache_for_test() {
  ProfileCache& cache = profile_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace avno::image
