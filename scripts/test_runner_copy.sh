# Sourced by the test runner's tests: $W, a folder removed at exit, with a copy of the runner in
# $W/scripts and an empty $W/bin for the commands that stand in for the built tree.
#   . test_runner_copy.sh <source folder>
W="$(mktemp -d /tmp/avno-runner-XXXXXX)"
export W
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/scripts" "$W/bin"
cp "$1/scripts/test" "$W/scripts/test"
