#!/usr/bin/env bash
# Fuzzes for a bounded time, as a ctest test:
#   run_fuzz.sh TARGET SEEDS ARTIFACTS SECONDS [libFuzzer option...]
# The seeds are copied to a fresh folder (in memory when /dev/shm is there: the whole-call target
# writes a store per input), which the fuzzer grows and which is removed afterwards; the source
# tree is never written. An input that breaks the target is kept in ARTIFACTS.
set -euo pipefail
target=$1 seeds=$2 artifacts=$3 seconds=$4
shift 4

base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/kovalumo-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir "$work/corpus" "$work/tmp"
cp "$seeds"/* "$work/corpus/"
mkdir -p "$artifacts"

status=0
# libFuzzer reports a finding with 77 by default, the status that means "skipped" to ctest: a
# finding is 1 here, and 77 stays the target's own word that it cannot run. -print_funcs=0: to
# name a newly covered function libFuzzer starts llvm-symbolizer as a child of the target, and a
# target that reaps every child of its calls would wait for that one for good.
TMPDIR="$work/tmp" "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
  -error_exitcode=1 -timeout_exitcode=1 -print_final_stats=1 -print_funcs=0 \
  -artifact_prefix="$artifacts/" "$@" "$work/corpus" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  echo "run_fuzz: $(basename "$target") failed (status $status); inputs kept in $artifacts" >&2
fi
exit "$status"
