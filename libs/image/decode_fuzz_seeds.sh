#!/usr/bin/env bash
# Seeds of the image decoding fuzz target, written into the folder given: small pictures of every
# format the codec layer decodes, in several layouts, one with an EXIF orientation and one with
# an ICC profile. Small, so that mutations stay fast.
set -euo pipefail
out="$1"
c() { /usr/bin/convert "$@" 2>/dev/null; }
grad="-size 16x12 gradient:red-blue"
c $grad "$out/rgb.png"
c $grad -alpha set -channel A -evaluate set 50% "$out/rgba.png"
c $grad -depth 16 "$out/rgb16.png"
c $grad -alpha set -depth 16 -interlace PNG -define png:exclude-chunks=gAMA,cHRM,sRGB "$out/rgba16-plain.png"
c $grad -colorspace Gray "$out/gray.png"
c $grad -colors 4 PNG8:"$out/palette.png"
c $grad -quality 80 "$out/rgb.jpg"
c $grad -colorspace Gray "$out/gray.jpg"
c $grad -colorspace CMYK "$out/cmyk.jpg"
c $grad -interlace Plane "$out/progressive.jpg"
c $grad -quality 80 "$out/lossy.webp"
c $grad -alpha set -define webp:lossless=true "$out/lossless.webp"
c $grad "$out/rgb.tiff"
c $grad -compress LZW -depth 16 "$out/lzw16.tiff"
c $grad -colorspace CMYK "$out/cmyk.tiff"
# JPEG strips, whose scans are walked before the TIFF library decodes them.
c $grad -compress JPEG "$out/jpeg.tiff"
c $grad "$out/pic.gif"
c $grad "$out/pic.bmp"
c $grad "$out/pic.ppm"
c $grad "$out/pic.qoi" || true
c $grad "$out/pic.ico" || true
c $grad "$out/oriented.jpg"
exiv2 -q -M'set Exif.Image.Orientation Short 6' "$out/oriented.jpg" 2>/dev/null || true
if [ -f /usr/share/color/icc/colord/AdobeRGB1998.icc ]; then
  c $grad -profile /usr/share/color/icc/colord/AdobeRGB1998.icc "$out/icc.jpg" || true
fi
# HEIF-family pictures with alpha: an 8-bit 4:2:0 AVIF, a 10-bit AVIF turned by irot, a HEIC.
if command -v avifenc >/dev/null 2>&1; then
  avifenc -s 10 -y 420 "$out/rgba.png" "$out/alpha.avif" >/dev/null 2>&1 || true
  avifenc -s 10 -d 10 --irot 1 "$out/rgba.png" "$out/alpha10-turned.avif" >/dev/null 2>&1 || true
fi
if command -v heif-enc >/dev/null 2>&1; then
  heif-enc -q 50 "$out/rgba.png" -o "$out/alpha.heic" >/dev/null 2>&1 || true
fi
