#!/usr/bin/env bash
# Start-up to the model in the real window under a virtual X display, with a keyring, once with
# no model installed and once with the fixture chat model: the times from the program's start to
# the backend log's records of the front end's first call, the chat store opened (the step the
# page's chat list waits on; the list itself leaves no record), the model check (the first model
# status) and the model made ready, each the median of a few starts.
#   startup_bench.sh <program> <fixture model maker> [runs]
# The reference is the page's own bound: the model check comes within 2000 ms of the chat store;
# with a model, the back end's own load (model load to context) is the reference for the rest.
set -euo pipefail
program="$1"
export AVNO_GGUF_FIXTURE="$2"
runs="${3:-3}"
# The starts follow each other: -noreset keeps the server from resetting between them.
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
here="$(cd "$(dirname "$0")" && pwd)"
installer="$here/../desktop/testing/install_fixture_model.mjs"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
work=""
pid=""
bus_pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "$work" ] && rm -rf "$work"
  pid="" bus_pid="" work=""
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
# first_stamp <log> <text>: the time stamp of the first record containing the text.
first_stamp() { grep -F -m1 "$2" "$1" 2>/dev/null | sed -n 's/^\[\([0-9]*\)\].*/\1/p'; }

# one_start <with model: 0 or 1>: prints "front opened checked ready load" in ms after the start
# (ready and load are "-" without a model).
one_start() {
  # It runs in a command substitution, which does not inherit the EXIT trap.
  trap cleanup EXIT
  work="$(mktemp -d /tmp/avno-startup-XXXXXX)"
  export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
  export XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  local out
  out="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)"
  export DBUS_SESSION_BUS_ADDRESS="${out%%$'\n'*}"
  bus_pid="${out##*$'\n'}"
  printf 'bench-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  [ "$1" = 1 ] && node "$installer" "$program" >/dev/null
  local log="$XDG_DATA_HOME/io.orvi.avno/backend.log"
  rm -f "$log"
  local start awaited=("chat DB opened" "model status") waited=0 record
  [ "$1" = 1 ] && awaited+=("create context succeeded")
  start="$(now_ms)"
  "$program" </dev/null >/dev/null 2>"$work/stderr" &
  pid=$!
  for record in "${awaited[@]}"; do
    until grep -qF "$record" "$log" 2>/dev/null; do
      waited=$((waited + 1))
      [ "$waited" -lt 1200 ] || { echo "startup bench: no \"$record\" within 120 s" >&2; cat "$log" >&2; exit 1; }
      sleep 0.1
    done
  done
  local front opened checked ready="-" load="-"
  front=$(($(first_stamp "$log" "front end ready window=main") - start))
  opened=$(($(first_stamp "$log" "chat DB opened") - start))
  checked=$(($(first_stamp "$log" "model status") - start))
  if [ "$1" = 1 ]; then
    ready=$(($(first_stamp "$log" "create context succeeded") - start))
    load=$((ready + start - $(first_stamp "$log" "load model requested")))
  fi
  echo "$front $opened $checked $ready $load"
  cleanup
}

median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column() { awk -v c="$1" '{ print $c }' <<<"$2" | median; }

report() {  # report <label> <with model>
  local rows="" i
  for i in $(seq "$runs"); do rows+="$(one_start "$2")"$'\n'; done
  rows="${rows%$'\n'}"
  local front opened checked
  front="$(column 1 "$rows")" opened="$(column 2 "$rows")" checked="$(column 3 "$rows")"
  printf '%-16s front end ready %5d ms  chat store opened %5d ms  model checked %5d ms' "$1" "$front" "$opened" "$checked"
  if [ "$2" = 1 ]; then printf '  model ready %5d ms' "$(column 4 "$rows")"; fi
  echo
  local lag=$((checked - opened))
  printf '%-16s model check %d ms after the chat store opened; bound 2000 ms, ratio %.2f\n' "" "$lag" "$(awk -v a="$lag" 'BEGIN { print a / 2000 }')"
  if [ "$2" = 1 ]; then
    local ready load
    ready="$(column 4 "$rows")" load="$(column 5 "$rows")"
    printf '%-16s start to model ready %d ms; the back end'"'"'s own load %d ms, ratio %.2f\n' "" "$ready" "$load" \
      "$(awk -v a="$ready" -v b="$load" 'BEGIN { print a / b }')"
  fi
}

echo "start-up in the window, median of $runs starts ($(nproc) cores)"
report "no model" 0
report "fixture model" 1
