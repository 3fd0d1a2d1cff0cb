#!/usr/bin/env bash
# Runs exact tests of three to eight alleles (seven among them, complete and
# stopped by the time limit, on one thread and on several) under
# AddressSanitizer, in a build whose block of work vectors is one vector
# short (-DZYGOTAB_WORK_BLOCK_SHORT). The enumeration never touches the
# last vector, so every access to it, like every access past any array,
# becomes an invalid read or write that stops the run. Prints
# "memcheck passed" and exits 0 when none is found.
#   bash tools/memcheck-exact.sh    (ZYGOTAB_MEMCHECK_DIR: work directory)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${ZYGOTAB_MEMCHECK_DIR:-$(mktemp -d)}
. "$root/tools/common.sh"
copy_tree

cat >"$work/Makevars" <<'EOF'
CXX17FLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address -DZYGOTAB_WORK_BLOCK_SHORT
LDFLAGS = -fsanitize=address
EOF
install_tree "$work/Makevars"

cat >"$work/run.R" <<'EOF'
library(Zygotab, lib.loc = Sys.getenv("MEMCHECK_LIB"))
run <- function(m, limit = 100L, stat = 0L, bins = 0L, threads = 0L) {
  obs <- c(-1, 0.01, 0.5, 2)
  r <- if (threads == 0L)
    Zygotab:::exact_test(m, obs, stat, bins, c(0, 40), time_limit = limit)
  else Zygotab:::exact_run(m, obs, threads = threads, pieces = TRUE, hist_stat = stat,
                           bins = bins, bounds = c(0, 40), time_limit = limit)
  cat(sprintf("%-26s limit %3d threads %d: %.0f tables%s\n",
              paste(m, collapse = ","), limit, threads, r$tables,
              if (r$complete) "" else " (stopped)"))
}
run(c(9, 6, 4, 3, 2, 1, 1))
run(c(4, 3, 3, 2, 2, 1, 1), stat = 3L, bins = 20L)
run(c(7, 7, 6, 5, 5, 4, 2), limit = 0L)
run(c(2, 2, 2))
run(c(6, 5, 1), limit = 0L)
run(c(5, 4, 3, 2))
run(c(6, 4, 3, 2, 1))
run(c(4, 3, 2, 2, 2, 1, 1, 1), stat = 1L, bins = 10L)
run(c(9, 6, 4, 3, 2, 1, 1), threads = 3L)
run(c(6, 5, 1), stat = 2L, bins = 10L, threads = 2L)
run(c(4, 3, 2, 2, 2, 1, 1, 1), stat = 1L, bins = 10L, threads = 4L)
EOF
LD_PRELOAD=$(g++ -print-file-name=libasan.so) \
  ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 MEMCHECK_LIB="$work/lib" \
  Rscript "$work/run.R"
echo "memcheck passed"
