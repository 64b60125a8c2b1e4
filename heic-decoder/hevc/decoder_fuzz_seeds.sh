#!/usr/bin/env bash
# Seeds of the HEVC picture decoder fuzz target, written into the folder given: small x265
# pictures (4-byte length-prefixed units) over the chroma formats, bit depths and coding tools.
set -euo pipefail
out="$1"
src="$(mktemp -d)"
trap 'rm -rf "$src"' EXIT
/usr/bin/convert -size 64x64 -seed 3 plasma:fractal -depth 8 "gray:$src/luma"
# A coded (non-default) scaling list in the format x265 reads: every list of every size, with the
# DC values of the 16x16 and 32x32 ones; @LIST@ in the settings below names it.
python3 - "$src/list.txt" <<'PY'
import sys
names = ["4X4", "8X8", "16X16", "32X32"]
out = []
for size in range(4):
    n = 4 if size == 0 else 8
    for mode in ["INTRA", "INTER"]:
        for c, comp in enumerate(["LUMA", "CHROMAU", "CHROMAV"]):
            out.append(f"{mode}{names[size]}_{comp} =")
            out += [",".join(str(6 + 3 * (x + y) + (x * 7 + y * 5 + size + c) % 9) for x in range(n)) for y in range(n)]
            if size >= 2:
                out += [f"{mode}{names[size]}_{comp}_DC =", str(9 + size * 3 + c)]
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
frame() {  # csp -> a planar frame of the 64x64 picture
  case "$1" in
    i400) cat "$src/luma" ;;
    i420) cat "$src/luma"; head -c 2048 "$src/luma" ;;
    i422) cat "$src/luma" "$src/luma" ;;
    i444) cat "$src/luma" "$src/luma" "$src/luma" ;;
  esac
}
n=0
while read -r csp depth args; do
  frame "$csp" >"$src/in.yuv"
  args="${args//@LIST@/$src/list.txt}"
  # shellcheck disable=SC2086
  x265 --input "$src/in.yuv" --input-res 64x64 --input-csp "$csp" --input-depth 8 --fps 25 --frames 1 --keyint 1 \
    --no-info --pools 1 --log-level error -D "$depth" $args -o "$src/out.hevc" >/dev/null 2>&1
  # Annex B start codes to 4-byte big-endian lengths.
  python3 - "$src/out.hevc" "$out/x265-$n-$csp-$depth" <<'PY'
import re, struct, sys
data = open(sys.argv[1], 'rb').read()
starts = [m.end() for m in re.finditer(b'\x00\x00\x01', data)]
out = bytearray()
for i, s in enumerate(starts):
    e = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
    unit = data[s:e].rstrip(b'\x00') if i + 1 < len(starts) else data[s:e]
    out += struct.pack('>I', len(unit)) + unit
open(sys.argv[2], 'wb').write(out)
PY
  n=$((n + 1))
done <<'LIST'
i420 8 --crf 30
i420 8 --no-wpp --crf 36
i420 8 --tskip --cu-lossless --crf 28
i420 8 --aq-mode 2 --qg-size 8 --ctu 16 --crf 32
i420 8 --scaling-list default --crf 34
i420 8 --scaling-list @LIST@ --crf 30
i444 8 --scaling-list @LIST@ --crf 26
i400 8 --crf 30
i422 10 --crf 34
i444 12 --tskip --crf 36
i420 10 --lossless
LIST
