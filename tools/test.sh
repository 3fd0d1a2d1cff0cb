#!/usr/bin/env bash
# Builds and installs the package with warnings treated as errors, runs the
# R tests through the installed library (the reader tests again in the
# build without libdeflate) and the C++ unit tests, and prints
# "N passed, N failed". Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${ZYGOTAB_TEST_DIR:-$(mktemp -d)}
. "$root/tools/common.sh"
install_copy "$root/tools/Makevars.strict" || { echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0

write_test_runner "$work/run-tests.R"
r_counts=$(cd "$root/tests/testthat" && R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" \
  Rscript "$work/run-tests.R" | tee /dev/stderr | awk '/^R-COUNTS/ {print $2, $3}') || true
if [ -n "$r_counts" ]; then
  passed=$((passed + ${r_counts% *}))
  failed=$((failed + ${r_counts#* }))
else
  failed=$((failed + 1))
fi

# The whole suite built with libdeflate runs the reader tests once more in
# the build that inflates BGZF blocks with zlib, the one made where
# libdeflate is missing (ZYGOTAB_NO_LIBDEFLATE=1 makes every run that one).
readers="vcf|bcf|bgzf|stream|hostile-files|files"
if [ -z "${ZYGOTAB_FILTER:-}" ] && grep -q "inflated by libdeflate" "$work/install.log"; then
  echo "== the reader tests, BGZF blocks inflated by zlib"
  if ZYGOTAB_NO_LIBDEFLATE=1 install_copy "$root/tools/Makevars.strict"; then
    z_counts=$(cd "$root/tests/testthat" && ZYGOTAB_FILTER="$readers" \
      R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" Rscript "$work/run-tests.R" \
      | tee /dev/stderr | awk '/^R-COUNTS/ {print $2, $3}') || true
  else
    z_counts=""
  fi
  if [ -n "$z_counts" ]; then
    passed=$((passed + ${z_counts% *}))
    failed=$((failed + ${z_counts#* }))
  else
    failed=$((failed + 1))
  fi
fi

# The unit tests link the kernels that need no threads of the library's
# own with a host of their own (tests/unit/host.cpp), and no R.
engine=()
for name in stat_core stat_count stat_two_allele stat_dosage run_request; do
  engine+=("$root/src/$name.cpp")
done
if compgen -G "$root/tests/unit/*.cpp" >/dev/null; then
  if g++ -std=c++17 -O2 -Wall -Wextra -Werror -I"$root/src" \
       "$root"/tests/unit/*.cpp "${engine[@]}" \
       -lgtest -lgtest_main -pthread -o "$work/unit"; then
    unit_out=$("$work/unit" 2>&1) || true
    echo "$unit_out"
    u_pass=$(echo "$unit_out" | sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p')
    u_fail=$(echo "$unit_out" | sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p')
    passed=$((passed + ${u_pass:-0}))
    failed=$((failed + ${u_fail:-0}))
    [ -n "$u_pass$u_fail" ] || failed=$((failed + 1))
  else
    failed=$((failed + 1))
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
