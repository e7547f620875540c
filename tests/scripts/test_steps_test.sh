#!/usr/bin/env bash
# scripts/test gives every step's failure back: a step's status is its command's, also when the
# command ended before scripts/test came to wait for it, and the script ends with it.
set -uo pipefail
repo=$(cd "$(dirname "$(realpath "$0")")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
expect_status() {  # WHAT WANT GOT
  [ "$3" -eq "$2" ] || fail "$1: exit status $3, not $2"
}

# shellcheck source=../../scripts/test
source "$repo/scripts/test"

# A job that ended, and was reaped by bash, before its status is asked for.
for want in 0 1 7; do
  sh -c "exit $want" &
  pid=$!
  sleep 0.3
  status_of_job "$pid"
  expect_status "a job that ended first, exit $want" "$want" "$?"
done
sh -c 'sleep 0.3; exit 5' &
status_of_job $!
expect_status "a job still running" 5 "$?"

for want in 0 1 3; do
  run_tests sh -c "exit $want"
  expect_status "run_tests of exit $want" "$want" "$?"
done

# SIGTERM while a step runs ends its whole group, and the script, with 130.
( run_tests sh -c 'echo $$ >"$0"; exec sleep 30' "$work/leader" ) &
runner=$!
for _ in $(seq 50); do [ -s "$work/leader" ] && break; sleep 0.1; done
kill -TERM "$runner"
wait "$runner"
expect_status "run_tests interrupted" 130 "$?"
if kill -0 "$(cat "$work/leader")" 2>/dev/null; then fail "the interrupted step still runs"; fi

# The whole script, with the build's tools standing in: a failing ctest fails it, at once or
# late alike, and a passing one passes.
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$repo/scripts/test" "$work/tree/scripts/test"
printf '#!/bin/sh\nexit 0\n' >"$work/tree/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
chmod +x "$work/tree/scripts/setup" "$work/bin/cmake"
for ctest in 'exit 8' 'sleep 0.3; exit 8' 'exit 0'; do
  printf '#!/bin/sh\n%s\n' "$ctest" >"$work/bin/ctest"
  chmod +x "$work/bin/ctest"
  PATH="$work/bin:$PATH" "$work/tree/scripts/test" native >"$work/out" 2>&1
  status=$?
  want=${ctest##*exit }
  expect_status "scripts/test native with a ctest that does '$ctest'" "$want" "$status"
  grep -q '^=== native: test' "$work/out" || fail "scripts/test native did not run ctest: $(cat "$work/out")"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "every step's status was given back"
