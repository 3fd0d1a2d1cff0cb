#!/usr/bin/env bash
# Runs tests/fuzz/entries.R (random and hostile arguments for every
# exported function and every wrapper of a registered entry) against the
# package installed in a private library, in an R whose address space is
# capped at ZYGOTAB_FUZZ_MEMORY_KB (default 4 GB): an allocation bomb is R's
# "cannot allocate" error and a failure of the run, never an OOM kill of the
# machine. Fails too when R dies, or when the run outlasts its time limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${ZYGOTAB_FUZZ_DIR:-$(mktemp -d)}
. "$root/tools/common.sh"
memory=${ZYGOTAB_FUZZ_MEMORY_KB:-4000000}
cases=${ZYGOTAB_FUZZ_CASES:-40}
seed=${ZYGOTAB_FUZZ_SEED:-20261224}
install_copy "$root/tools/Makevars.strict" || { echo "FAIL: the package does not build"; exit 1; }

echo "== fuzzing the entries: $cases cases a function, seed $seed, memory capped at $memory KB"
status=0
# OpenMP is held to 4 threads: under the cap, the stacks of a thousand
# threads asked for by a random argument would not fit, and libgomp ends the
# process when it cannot start a thread (an abort that no R code can catch).
( ulimit -v "$memory"
  cd "$work"
  R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" OMP_THREAD_LIMIT=4 \
    timeout 1200 Rscript "$root/tests/fuzz/entries.R" "$cases" "$seed" ) \
  >"$work/entries.log" 2>&1 || status=$?
grep -v '^CASE ' "$work/entries.log" | tail -n 60
if ! grep -q '^FUZZ-END 0' "$work/entries.log"; then
  if ! grep -q '^FUZZ-END' "$work/entries.log"; then
    echo "FAIL: R ended with status $status inside:"
    grep '^CASE ' "$work/entries.log" | tail -n 1
  fi
  echo "entry fuzz FAILED"
  exit 1
fi
echo "entry fuzz passed"
