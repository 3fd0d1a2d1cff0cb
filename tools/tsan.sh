#!/usr/bin/env bash
# Builds the package with ThreadSanitizer, installs it into a private
# library and runs the test files of the threaded runs (and of Ctrl-C, which
# stops them) in an R that loads the instrumented library. Fails on a failed
# test and on any report of ThreadSanitizer: a data race, a lock taken in
# the wrong order, a signal-unsafe call in a handler.
#
#   bash tools/tsan.sh [pattern]
#
# pattern selects test files by name (a regular expression, as testthat's
# filter); the default is the files that run threads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${ZYGOTAB_TSAN_DIR:-$(mktemp -d)}
filter=${1:-"threads|interrupt|hw-snps-pass"}
. "$root/tools/common.sh"
rm -rf "$work/logs"
mkdir -p "$work/logs"

build_sanitized "-fsanitize=thread" "" tsan || exit 1
tsan_rt=$runtime

# Reports go to one log per process, the fresh R processes of the tests
# included; a report does not stop the run, so that every report is seen.
# The shell that starts a fresh R crashes under the preloaded run-time, so
# the tests that need one are skipped.
export TSAN_OPTIONS="halt_on_error=0:log_path=$work/logs/tsan"
export ZYGOTAB_NO_FRESH_R=1
write_test_runner "$work/run-tests.R"

echo "== running test files matching '$filter' under ThreadSanitizer"
echo "TSAN_OPTIONS=$TSAN_OPTIONS"
begin=$(date +%s)
status=0
ZYGOTAB_FILTER="$filter" run_r_preloaded "$tsan_rt" "$work/run-tests.R" \
  "$work/pkg/tests/testthat" | tee "$work/tests.log" || status=$?
echo "== R ended with status $status after $(( $(date +%s) - begin )) s"

failures=0
judge_test_counts "$work/tests.log" "under ThreadSanitizer" || failures=$((failures + 1))
if [ "$status" -ne 0 ]; then
  echo "FAIL: R ended with status $status"
  failures=$((failures + 1))
fi
fail_on_reports 'WARNING: ThreadSanitizer'

finish_run "ThreadSanitizer run" "$failures"
