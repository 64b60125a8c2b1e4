#!/usr/bin/env bash
# Seeds of the HEIF decoder fuzz target, written into the folder given: small HEIC files made by
# the encoder (8 and 10 bits, 4:2:0 and 4:4:4, alpha, colour given as code points of several
# kinds, an embedded ICC profile, Exif data from a JPEG with an orientation) and small AVIF files.
# Small, so that mutations stay fast.
set -euo pipefail
out="$1"
src="$(mktemp -d)"
trap 'rm -rf "$src"' EXIT
c() { /usr/bin/convert "$@"; }
c -size 24x16 gradient:red-blue "$src/rgb.png"
c -size 24x16 gradient:red-blue -alpha set -channel A -evaluate set 50% "$src/rgba.png"
c -size 24x16 gradient:red-blue -depth 16 "$src/rgb16.png"
c -size 24x16 gradient:red-blue -quality 90 "$src/oriented.jpg"
exiv2 -q -M'set Exif.Image.Orientation Short 6' "$src/oriented.jpg"
enc() { heif-enc "$@" >/dev/null; }
enc -q 50 -o "$out/plain.heic" "$src/rgb.png"
enc -q 50 -o "$out/alpha.heic" "$src/rgba.png"
enc -q 50 -b 10 -o "$out/ten-bit.heic" "$src/rgb16.png"
enc -L -p chroma=444 --matrix_coefficients=0 -o "$out/lossless-rgb.heic" "$src/rgb.png"
enc -q 50 --colour_primaries=9 --transfer_characteristic=16 --matrix_coefficients=9 -o "$out/pq.heic" "$src/rgb.png"
enc -q 50 --colour_primaries=12 --transfer_characteristic=18 --matrix_coefficients=1 --full_range_flag=0 \
  -o "$out/hlg-limited.heic" "$src/rgb.png"
enc -q 50 --colour_primaries=11 --transfer_characteristic=17 -o "$out/dci.heic" "$src/rgb.png"
enc -q 50 -o "$out/exif.heic" "$src/oriented.jpg"
if [ -f /usr/share/color/icc/colord/AdobeRGB1998.icc ]; then
  c "$src/rgb.png" -profile /usr/share/color/icc/colord/AdobeRGB1998.icc "$src/icc.png"
  enc -q 50 -o "$out/icc.heic" "$src/icc.png"
fi
avifenc -s 10 "$src/rgb.png" "$out/plain.avif" >/dev/null
avifenc -s 10 --irot 1 --imir 0 "$src/rgba.png" "$out/transforms.avif" >/dev/null
