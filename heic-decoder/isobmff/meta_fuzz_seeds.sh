#!/usr/bin/env bash
# Seeds of the HEIF container fuzz target, written into the folder given: small HEIC and AVIF
# files (one picture, one with alpha, a larger one) made by the encoders.
set -euo pipefail
out="$1"
src="$(mktemp -d)"
trap 'rm -rf "$src"' EXIT
/usr/bin/convert -size 64x48 gradient:red-blue "$src/small.png"
/usr/bin/convert -size 64x48 gradient:red-blue -alpha set -channel A -evaluate set 50% "$src/alpha.png"
/usr/bin/convert -size 600x520 gradient:green-yellow "$src/large.png"
heif-enc -q 50 -o "$out/small.heic" "$src/small.png" >/dev/null
heif-enc -q 50 -o "$out/alpha.heic" "$src/alpha.png" >/dev/null
heif-enc -q 30 -o "$out/large.heic" "$src/large.png" >/dev/null
avifenc -s 10 "$src/small.png" "$out/small.avif" >/dev/null
avifenc -s 10 "$src/alpha.png" "$out/alpha.avif" >/dev/null
avifenc -s 10 --irot 1 --imir 0 "$src/small.png" "$out/transforms.avif" >/dev/null
/usr/bin/convert -size 128x128 gradient:red-blue "$src/grid.png"
avifenc -s 10 -g 2x2 "$src/grid.png" "$out/grid.avif" >/dev/null
