# Source this file (bash). Reads the test counts out of a runner's log, as
# "<passed> <skipped> <failed>"; a skipped test is never counted as passed.

# ctest: "N% tests passed, F tests failed out of T" counts skipped tests among
# the passed ones; they are listed apart under "The following tests did not
# run:" as "(Skipped)" (disabled tests are outside T and not counted).
ctest_counts() {  # ctest_counts <log>
  awk '
    /tests passed, [0-9]+ tests failed out of [0-9]+/ {
      for (i = 1; i <= NF; i++) if ($i == "out" && $(i + 1) == "of") total = $(i + 2)
      for (i = 1; i <= NF; i++) if ($i == "failed" && $(i - 1) == "tests") failed = $(i - 2)
    }
    /^The following tests did not run:/ { listing = 1; next }
    listing && /^[ \t]+[0-9]+ - / { if ($0 ~ /\(Skipped\)[ \t]*$/) skipped++; next }
    { listing = 0 }
    END { print total - failed - skipped, skipped + 0, failed + 0 }' "$1"
}

# Vitest: one summary per run, e.g. "Tests  1 failed | 5 passed | 2 skipped (8)";
# its colours are taken out first.
vitest_counts() {  # vitest_counts <log>
  sed 's/\x1b\[[0-9;]*m//g' "$1" | awk '
    /^ *Tests +[0-9]/ {
      for (i = 2; i <= NF; i++) {
        if ($i ~ /^passed/) p += $(i - 1)
        if ($i ~ /^failed/) f += $(i - 1)
        if ($i ~ /^skipped/) s += $(i - 1)
      }
    }
    END { print p + 0, s + 0, f + 0 }'
}
