#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer,
# installs it into a private library and runs the whole testthat suite in an
# R that loads the instrumented library. Fails on a failed test, on any
# invalid memory access, on undefined behaviour (which aborts at once) and on
# a leak of a block that the library allocated. Leaks whose allocation stack
# never passes through the library belong to R or other packages: they are
# counted and shown but do not fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${ZYGOTAB_SANITIZE_DIR:-$(mktemp -d)}
. "$root/tools/common.sh"
rm -rf "$work/logs"
mkdir -p "$work/logs"

# float-cast-overflow is not part of "undefined" in GCC, but a double that
# does not fit the integer it is converted to is undefined behaviour too.
sanitizers="-fsanitize=address,undefined,float-cast-overflow"
# R itself is not instrumented, so the ASan run-time has to come first in the
# process: it is preloaded. Processes that the tests start inherit the
# preload, so a fresh R that a test runs loads the instrumented library as
# well.
build_sanitized "$sanitizers" "-fno-sanitize-recover=undefined" asan || exit 1
asan_rt=$runtime

# detect_leaks: LeakSanitizer reports every block unreachable at exit.
# fast_unwind_on_malloc=0: R's own frames lack frame pointers, and only the
#   full unwinder sees through R_chk_calloc into the library that called it;
#   malloc_context_size keeps that unwinding short, deep enough for the
#   library's frames.
# allocator_may_return_null: a request that cannot be met returns NULL, so
#   R_chk_calloc raises its R error as it does without the sanitizer.
# exitcode: a leak report ends R with this status; any other report is
#   recognised from its log.
leak_status=23
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=10:allocator_may_return_null=1:exitcode=$leak_status:log_path=$work/logs/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$work/logs/ubsan"

# Processes that the tests start (a fresh R, a compiler, the shell tools of
# R's front end) inherit the preload. They are checked for invalid accesses,
# not for leaks, which would be theirs and not the library's.
{
  echo 'Sys.setenv(ASAN_OPTIONS = sub("detect_leaks=1", "detect_leaks=0",'
  echo '  Sys.getenv("ASAN_OPTIONS"), fixed = TRUE))'
} >"$work/run-tests.R"
write_test_runner "$work/runner.R"
cat "$work/runner.R" >>"$work/run-tests.R"

echo "== running tests/testthat under the sanitizers"
echo "ASAN_OPTIONS=$ASAN_OPTIONS"
echo "UBSAN_OPTIONS=$UBSAN_OPTIONS"
begin=$(date +%s)
status=0
run_r_preloaded "$asan_rt" "$work/run-tests.R" "$work/pkg/tests/testthat" \
  | tee "$work/tests.log" || status=$?  # R's status, by pipefail
echo "== R ended with status $status after $(( $(date +%s) - begin )) s"

failures=0
judge_test_counts "$work/tests.log" "under the sanitizers" || failures=$((failures + 1))

# UndefinedBehaviorSanitizer may write its report to the output of R.
if grep -q ': runtime error: ' "$work/tests.log"; then
  echo "FAIL: undefined behaviour:"
  grep -A12 ': runtime error: ' "$work/tests.log"
  failures=$((failures + 1))
fi

# Each report of a leak starts with "Direct leak" or "Indirect leak" and ends
# at a blank line; it is the library's when a frame lies in its sources.
fail_on_reports 'ERROR: AddressSanitizer|runtime error:'
library_leaks=0
other_leaks=0
for log in "$work"/logs/*; do
  [ -e "$log" ] || continue
  read -r mine others < <(awk -v src="$work/pkg/src/" '
    /^(Direct|Indirect) leak/ { inleak = 1; ours = 0; next }
    inleak && index($0, src) { ours = 1 }
    inleak && /^$/ { if (ours) m++; else o++; inleak = 0 }
    END { if (inleak) { if (ours) m++; else o++ } print m + 0, o + 0 }' "$log")
  library_leaks=$((library_leaks + mine))
  other_leaks=$((other_leaks + others))
  if [ "$mine" -gt 0 ]; then
    echo "FAIL: the library leaked memory ($log):"
    cat "$log"
    failures=$((failures + 1))
  elif [ "$others" -gt 0 ]; then
    echo "leaks outside the library, not counted ($log):"
    grep -E '^(Direct|Indirect) leak|^SUMMARY' "$log"
  fi
done
echo "leak reports: $library_leaks from the library, $other_leaks from elsewhere"

# A leak report alone ends R with leak_status; any other non-zero status is
# a crash or an error outside the tests.
if [ "$status" -ne 0 ] && ! { [ "$status" -eq "$leak_status" ] \
     && [ $((library_leaks + other_leaks)) -gt 0 ]; }; then
  echo "FAIL: R ended with status $status"
  failures=$((failures + 1))
fi

finish_run "sanitizer run" "$failures"
