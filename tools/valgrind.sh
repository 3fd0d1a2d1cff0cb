#!/usr/bin/env bash
# Runs a representative subset of the testthat suite in an R under
# valgrind's memcheck, with the package built as usual plus debug
# information. Fails on a failed test and on any error that memcheck
# reports: an invalid read or write, a use of an uninitialised value, a bad
# free, or a block that is definitely lost.
#
#   bash tools/valgrind.sh [pattern]
#
# pattern selects test files by name (a regular expression, as testthat's
# filter); the default is a subset that stays within a few minutes, since
# R under memcheck runs some thirty times slower. ZYGOTAB_VALGRIND_EXTRA
# adds memcheck options (e.g. --track-origins=yes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${ZYGOTAB_VALGRIND_DIR:-$(mktemp -d)}
# No suppressions: R's libR ships stripped, so a suppression could name
# none of its functions, only a depth of anonymous libR frames, and would
# hide as well a regex of R's reading bytes that this library left unset.
# The one report known wholly inside libR comes from R's own regex compiler
# (TRE), which reads unset memory whenever it compiles a bounded repetition
# of a group, as in regexpr("(ab){2}", character(0)); the tests spell such
# patterns out, or pass perl = TRUE.
filter=${1:-"^hostile$|hostile-entries|hostile-files|exact-two-alleles"}
. "$root/tools/common.sh"
rm -rf "$work/logs"
mkdir -p "$work/logs"

cat >"$work/Makevars" <<'EOF'
CXX17FLAGS = -g -O1 -fno-omit-frame-pointer
EOF

echo "== building"
cat "$work/Makevars"
install_copy "$work/Makevars" || { echo "build failed"; exit 1; }

write_test_runner "$work/run-tests.R"

error_status=97
vg_args="--tool=memcheck ${ZYGOTAB_VALGRIND_EXTRA:-} --error-exitcode=$error_status --leak-check=full"
vg_args+=" --show-leak-kinds=definite --errors-for-leak-kinds=definite"
vg_args+=" --num-callers=30 --log-file=$work/logs/memcheck.%p.log"
echo "== running test files matching '$filter' under memcheck"
echo "R -d valgrind --debugger-args=\"$vg_args\" --vanilla --no-echo -f run-tests.R"
begin=$(date +%s)
status=0
# ZYGOTAB_UNDER_MEMCHECK tells the tests that R's parsing of numbers runs
# in double, not long double, precision here.
(cd "$work/pkg/tests/testthat" \
  && ZYGOTAB_UNDER_MEMCHECK=1 ZYGOTAB_FILTER="$filter" R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" \
     R -d valgrind --debugger-args="$vg_args" --vanilla --no-echo \
       -f "$work/run-tests.R") 2>&1 | tee "$work/tests.log" \
  || status=$?  # R's status, by pipefail
echo "== R ended with status $status after $(( $(date +%s) - begin )) s"

failures=0
judge_test_counts "$work/tests.log" "under memcheck" || failures=$((failures + 1))

# R forks helpers (for instance to ask the shell), and memcheck opens a log
# for each before it execs; only the logs of R itself end with a summary.
summaries=0
for log in "$work"/logs/memcheck.*.log; do
  grep -q 'ERROR SUMMARY' "$log" || continue
  summaries=$((summaries + 1))
  grep -E 'ERROR SUMMARY|definitely lost' "$log"
  if ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
    echo "FAIL: memcheck found errors ($log):"
    cat "$log"
    failures=$((failures + 1))
  fi
done
if [ "$summaries" -eq 0 ]; then
  echo "FAIL: memcheck wrote no summary"
  failures=$((failures + 1))
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: R ended with status $status"
  failures=$((failures + 1))
fi

finish_run "memcheck run" "$failures"
