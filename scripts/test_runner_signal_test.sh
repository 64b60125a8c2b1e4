#!/usr/bin/env bash
# The test runner stops its background fuzz build by the build's process id. When that build has
# already ended, its id may have gone to another process: the runner must then signal nothing and
# not wait on the stranger. Run in a private process-id namespace, where the next id can be chosen,
# so that the stranger really gets the ended build's id.
#   test_runner_signal_test.sh <source folder>
set -uo pipefail
src="$1"
if [ "${AVNO_IN_PID_NAMESPACE:-}" != 1 ]; then
  # Needs the right to make a namespace of process ids (root, or user namespaces allowed).
  if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
    echo "test runner signal test: SKIPPED, no private process-id namespace can be made here"
    exit 77
  fi
  exec env AVNO_IN_PID_NAMESPACE=1 unshare --pid --fork --mount-proc "$0" "$@"
fi
fail() { echo "test runner signal test: $*" >&2; exit 1; }

. "$src/scripts/test_runner_copy.sh" "$src"
# The fuzz build ends at once and notes its id; the fuzzing run itself does nothing.
cat >"$W/scripts/fuzz" <<'FUZZ'
#!/usr/bin/env bash
if [ "${1:-}" = --build-only ]; then [ -s "$W/build-id" ] || echo $$ >"$W/build-id"; fi
exit 0
FUZZ
# The side-by-side tests: meanwhile the build has ended and been reaped, and a stranger that
# ignores SIGTERM but notes it starts a session of its own under the build's old id.
cat >"$W/bin/ctest" <<'CTEST'
#!/usr/bin/env bash
case "$*" in *"-LE realtime"*) ;; *) exit 0 ;; esac
while [ ! -s "$W/build-id" ]; do sleep 0.05; done
id=$(cat "$W/build-id")
while [ -e "/proc/$id" ]; do sleep 0.05; done
sleep 0.3
echo $((id - 1)) >/proc/sys/kernel/ns_last_pid
setsid bash -c 'trap "echo signalled >>\"$W/stranger\"" TERM; echo $$ >"$W/stranger-id"; while :; do sleep 0.1; done' &
while [ ! -s "$W/stranger-id" ]; do sleep 0.05; done
exit 0
CTEST
chmod +x "$W/scripts/test" "$W/scripts/fuzz" "$W/bin/ctest"

status=0
PATH="$W/bin:$PATH" timeout 60 "$W/scripts/test" release 2 0 >"$W/runner.log" 2>&1 || status=$?
build_id=$(cat "$W/build-id")
stranger_id=$(cat "$W/stranger-id" 2>/dev/null || echo none)
pkill -KILL -s "$stranger_id" 2>/dev/null
[ "$stranger_id" = "$build_id" ] || {
  echo "test runner signal test: SKIPPED, the stranger got id $stranger_id, not the build's $build_id"
  exit 77
}
[ ! -e "$W/stranger" ] || fail "the runner signalled process group $build_id, which was no longer its own"
[ "$status" -ne 124 ] || fail "the runner was still waiting on the stranger's session after 60 s"
[ "$status" -eq 0 ] || fail "the runner failed ($status): $(cat "$W/runner.log")"
echo "test runner signal test: passed"
