#!/usr/bin/env bash
# tools/wine-run and tools/wine-desktop-run, started outside a ctest run, give the program a
# temporary folder of its own (KS_TEST_TEMP), which it sees while it runs, and remove that folder
# once it has ended, whatever its exit code; the exit code is the program's.
# Usage: wine_runner_temp_test.sh <tools folder>
set -u
tools=$1
fail=0
said=$(mktemp)
trap 'rm -f "$said"' EXIT
say() { echo "$*"; }
for runner in wine-run wine-desktop-run; do
  for code in 0 3; do
    rc=0
    env -u KS_TEST_TEMP "$tools/$runner" cmd /c \
      "(if exist Z:%KS_TEST_TEMP:/=\\% (echo there %KS_TEST_TEMP%) else (echo missing %KS_TEST_TEMP%)) & exit $code" \
      </dev/null >"$said" 2>/dev/null || rc=$?
    out=$(tr -d '\r' <"$said")
    folder=$(printf '%s\n' "$out" | sed -n 's/^there //p' | head -n 1)
    if [ "$rc" -ne "$code" ]; then
      say "FAIL $runner: exit code $rc, the program's was $code"; fail=1
    fi
    if [ -z "$folder" ]; then
      say "FAIL $runner: the program saw no folder of its own: $out"; fail=1
    elif [ -e "$folder" ]; then
      say "FAIL $runner: $folder is left behind"; rm -rf "$folder"; fail=1
    else
      say "ok $runner (exit $code): $folder made for the program and removed"
    fi
  done
done
exit $fail
