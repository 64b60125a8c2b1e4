#include "libs/image/color_management.h"

#include <lcms2.h>

#include "libs/image/decode.h"

namespace avno::image {
namespace {

struct Profile {
  cmsHPROFILE h;
  explicit Profile(cmsHPROFILE p) : h(p) {}
  ~Profile() { if (h != nullptr) cmsCloseProfile(h); }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
};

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
    default: return std::nullopt;
  }
}

cmsHPROFILE srgb_grey() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return p;
}

}  // namespace

Picture convert_embedded_icc_profile(Picture picture, std::optional<Bytes> profile) {
  if (!profile || profile->empty()) return picture;
  const auto type = lcms_type(picture.layout);
  if (!type) return picture;
  Profile source(cmsOpenProfileFromMem(profile->data(), static_cast<cmsUInt32Number>(profile->size())));
  if (source.h == nullptr) {
    log_decode_warning("failed to parse embedded ICC profile; keeping the stored colours");
    return picture;
  }
  const bool grey = channels(picture.layout) <= 2;
  const cmsColorSpaceSignature expected = grey ? cmsSigGrayData : cmsSigRgbData;
  if (cmsGetColorSpace(source.h) != expected) {
    log_decode_warning("embedded ICC profile does not match the picture's colour model; keeping the stored colours");
    return picture;
  }
  Profile target(grey ? srgb_grey() : cmsCreate_sRGBProfile());
  cmsHTRANSFORM t = cmsCreateTransform(source.h, *type, target.h, *type, INTENT_PERCEPTUAL,
                                       cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
  if (t == nullptr) {
    log_decode_warning("failed to build a transform from the embedded ICC profile; keeping the stored colours");
    return picture;
  }
  const std::size_t row = static_cast<std::size_t>(picture.width) * bytes_per_pixel(picture.layout);
  cmsDoTransformLineStride(t, picture.data.data(), picture.data.data(), picture.width, picture.height,
                           static_cast<cmsUInt32Number>(row), static_cast<cmsUInt32Number>(row), 0, 0);
  cmsDeleteTransform(t);
  return picture;
}

}  // namespace avno::image
