#!/usr/bin/env bash
# The test runner gives the tests a home of their own and fails, naming what it found, when a
# test wrote anything there; a home left empty passes. The runner is run as it is, on a ctest
# and a fuzz script that stand in for the built tree.
#   test_runner_home_test.sh <source folder>
set -uo pipefail
src="$1"
fail() { echo "test runner home test: $*" >&2; exit 1; }

. "$src/scripts/test_runner_copy.sh" "$src"
printf '#!/usr/bin/env bash\nexit 0\n' >"$W/scripts/fuzz"
# The side-by-side tests note the home they were given and, when asked to, write a library's
# settings file in it.
cat >"$W/bin/ctest" <<'CTEST'
#!/usr/bin/env bash
case "$*" in *"-LE realtime"*) ;; *) exit 0 ;; esac
echo "$HOME" >"$W/home"
if [ -n "${WRITE_IN_HOME:-}" ]; then mkdir -p "$HOME/.config/somelib" && echo x >"$HOME/.config/somelib/settings"; fi
exit 0
CTEST
chmod +x "$W/scripts/test" "$W/scripts/fuzz" "$W/bin/ctest"

run() {  # run <WRITE_IN_HOME value>: the runner's exit status; its output in $W/runner.log
  local status=0
  rm -f "$W/home"
  WRITE_IN_HOME="$1" PATH="$W/bin:$PATH" timeout 60 "$W/scripts/test" release 2 0 >"$W/runner.log" 2>&1 || status=$?
  [ -s "$W/home" ] || fail "the tests were not run: $(cat "$W/runner.log")"
  case "$(cat "$W/home")" in "$HOME" | "") fail "the tests ran in the home of whoever ran them" ;; esac
  [ ! -e "$(cat "$W/home")" ] || fail "the tests' home $(cat "$W/home") was left behind"
  return "$status"
}

run ""
status=$?
[ "$status" -eq 0 ] || fail "an empty home failed the run ($status): $(cat "$W/runner.log")"

run 1
status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "a file written in the tests' home did not fail the run ($status)"
grep -q "Tests wrote in the home they were given" "$W/runner.log" || fail "the run did not say why it failed: $(cat "$W/runner.log")"
grep -qx "$(cat "$W/home")/.config/somelib/settings" "$W/runner.log" ||
  fail "the run did not name the file written: $(cat "$W/runner.log")"
echo "test runner home test: passed"
