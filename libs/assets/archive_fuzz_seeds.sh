#!/usr/bin/env bash
# Seeds of the tar.gz unpacker fuzz target, written into the folder given: a packed asset with a
# top folder, a flat one, and the refused kinds (a link, "..", an absolute path, an empty archive).
set -euo pipefail
out="$1"
src="$(mktemp -d)"
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/pack/docs/sub"
printf 'manifest' >"$src/pack/manifest.json"
printf 'hello' >"$src/pack/docs/a.txt"
printf 'deep' >"$src/pack/docs/sub/b.txt"
tar -czf "$out/top_folder.tar.gz" -C "$src" pack
tar -czf "$out/flat.tar.gz" -C "$src/pack" manifest.json docs
ln -s ../../outside "$src/pack/link"
tar -czf "$out/link.tar.gz" -C "$src" pack
rm "$src/pack/link"
tar -czPf "$out/dotdot.tar.gz" -C "$src" --transform 's,^pack,../escape,' pack
tar -czPf "$out/absolute.tar.gz" "$src/pack/manifest.json"
tar -czf "$out/empty.tar.gz" -T /dev/null
