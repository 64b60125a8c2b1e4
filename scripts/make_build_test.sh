#!/usr/bin/env bash
# `make build` in a fresh clone, before `make setup`: one line that names the command to run
# first, and nothing started. The clone is the Makefile and the front end's top-level files.
#   make_build_test.sh <source folder>
set -euo pipefail
src="$1"
work="$(mktemp -d /tmp/avno-make-build-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "make build test: $*" >&2; exit 1; }

fresh_clone() {  # fresh_clone <folder> <with the front end's packages: 0 or 1>
  mkdir -p "$1/web"
  cp "$src/Makefile" "$1/"
  for f in index.html chat.html 404.html vite.config.ts tsconfig.json package.json package-lock.json; do
    cp "$src/web/$f" "$1/web/"
  done
  if [ "$2" = 1 ]; then mkdir -p "$1/web/node_modules" && : >"$1/web/node_modules/.package-lock.json"; fi
}

mkdir -p "$work/deps/prefix/lib"
# packages installed, dependency cache, what the single line must say
for case in "0 $work/deps the front end's packages are not installed: run 'make setup' first" \
  "1 $work/missing the dependencies in $work/missing are not built: run 'make setup' first" \
  "0 $work/missing the front end's packages are not installed: run 'make setup' first"; do
  read -r packages deps expected <<<"$case"
  clone="$work/clone-$packages-$(basename "$deps")"
  fresh_clone "$clone" "$packages"
  status=0
  out="$(make -C "$clone" --no-print-directory build AVNO_DEPS="$deps" 2>&1)" || status=$?
  [ "$status" -ne 0 ] || fail "make build succeeded without set-up ($case)"
  [ "$(wc -l <<<"$out")" -eq 1 ] || fail "make build said more than one line ($case): $out"
  case "$out" in *"$expected"*) ;; *) fail "make build said '$out', not '$expected'" ;; esac
  [ ! -e "$clone/web/.build-stamp" ] && [ ! -e "$clone/build" ] || fail "make build started building ($case)"
done

# Once set up, the check lets the build go on: it is the front end's build that runs next.
clone="$work/clone-ready"
fresh_clone "$clone" 1
plan="$(make -C "$clone" --no-print-directory -n build AVNO_DEPS="$work/deps" 2>&1)" || fail "make -n build failed: $plan"
case "$plan" in *"npm --prefix web run --silent build"*) ;; *) fail "the set-up build does not make the front end: $plan" ;; esac
