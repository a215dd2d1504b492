#!/usr/bin/env bash
# The counts that scripts/test reads from each runner's log: skipped tests
# are counted apart from passed ones. Usage: counts_test.sh ctest|vitest
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/counts.sh"
work=$(mktemp -d /tmp/lorva-counts-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

expect() {  # expect <what> <got> <wanted>
  [ "$2" = "$3" ] || { echo "FAILED: $1: got '$2', wanted '$3' (passed skipped failed)" >&2; exit 1; }
}

case ${1:-} in
  ctest)
    # A real ctest run: one test passes, two skip (GoogleTest's mark and a
    # skip code), one fails, one cannot start, one is disabled.
    cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(counts NONE)
enable_testing()
add_test(NAME T.Passes COMMAND true)
add_test(NAME T.SkipsInGoogleTest COMMAND sh -c "echo '[  SKIPPED ] T.SkipsInGoogleTest'")
set_tests_properties(T.SkipsInGoogleTest PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME T.SkipsByCode COMMAND sh -c "exit 77")
set_tests_properties(T.SkipsByCode PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME T.Fails COMMAND false)
add_test(NAME T.CannotStart COMMAND /nonexistent/program)
add_test(NAME T.Disabled COMMAND true)
set_tests_properties(T.Disabled PROPERTIES DISABLED TRUE)
CMAKE
    cmake -S "$work" -B "$work/build" >/dev/null || { echo "FAILED: cmake" >&2; exit 1; }
    ctest --test-dir "$work/build" >"$work/ctest.log" 2>&1
    expect "a ctest run" "$(ctest_counts "$work/ctest.log")" "1 2 2"
    : >"$work/empty.log"
    expect "a ctest run with no summary" "$(ctest_counts "$work/empty.log")" "0 0 0"
    ;;
  vitest)
    # Vitest's summaries of two runs, in colour as in a terminal.
    printf '\033[2m      Tests \033[22m \033[1m\033[31m1 failed\033[39m\033[22m\033[2m | \033[22m\033[1m\033[32m5 passed\033[39m\033[22m\033[2m | \033[22m\033[33m2 skipped\033[39m\033[2m (8)\033[22m\n' >"$work/web.log"
    printf '      Tests  3 passed | 1 skipped (4)\n' >>"$work/web.log"
    expect "two Vitest runs" "$(vitest_counts "$work/web.log")" "8 3 1"
    ;;
  *) echo "usage: $0 ctest|vitest" >&2; exit 2 ;;
esac
echo "passed"
