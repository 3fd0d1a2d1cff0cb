# Pieces shared by the test, sanitizer and memcheck scripts; sourced, not run.
# They expect `root` (the checkout) and `work` (a scratch directory) to be set.

# Copies the checkout to $work/pkg, so that object files never land in the
# source tree.
copy_tree() {
  rm -rf "$work/lib" "$work/pkg"
  mkdir -p "$work/lib" "$work/pkg"
  tar -C "$root" --exclude=.git --exclude=build --exclude='*.Rcheck' -cf - . \
    | tar -C "$work/pkg" -xf -
  rm -f "$work/pkg/src/"*.o "$work/pkg/src/"*.so
}

# Installs the copy into $work/lib with the compiler flags of Makevars file
# $1. Prints the build log and fails when the build fails.
install_tree() {
  R_MAKEVARS_USER="$1" \
    R CMD INSTALL --no-test-load -l "$work/lib" "$work/pkg" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; return 1; }
}

install_copy() {
  copy_tree && install_tree "$1"
}

# Runs the package's configure on a scratch copy of src/Makevars.in and
# sets `configured_cppflags` and `configured_libs` to the preprocessor
# flags and libraries that it chose (libdeflate or zlib), for builds of the
# sources outside R CMD INSTALL.
configure_flags() {
  local dir=$work/configure
  rm -rf "$dir"
  mkdir -p "$dir/src"
  cp "$root/src/Makevars.in" "$dir/src/"
  (cd "$dir" && sh "$root/configure") || return 1
  configured_cppflags=$(sed -n 's/^PKG_CPPFLAGS = *//p' "$dir/src/Makevars")
  configured_libs=$(sed -n 's/^PKG_LIBS = *//p' "$dir/src/Makevars")
}

# Writes to $1 an R script that runs the test files of the current directory
# whose names match $ZYGOTAB_FILTER (all when unset) against the installed
# package and ends with a line "R-COUNTS <passed> <failed>".
write_test_runner() {
  cat >"$1" <<'RSCRIPT'
filter <- Sys.getenv("ZYGOTAB_FILTER")
res <- as.data.frame(testthat::test_dir(".",
  filter = if (nzchar(filter)) filter else NULL, package = "Zygotab",
  load_package = "installed",
  reporter = testthat::SummaryReporter$new(max_reports = Inf),
  stop_on_failure = FALSE))
cat("\nR-COUNTS", sum(res$passed), sum(res$failed) + sum(res$error), "\n")
RSCRIPT
}

# Reads the R-COUNTS line of test log $1 and says how the run of $2 went;
# fails when the run did not finish or a test failed.
judge_test_counts() {
  local counts
  counts=$(awk '/^R-COUNTS/ {print $2, $3}' "$1")
  if [ -z "$counts" ]; then
    echo "FAIL: the test run did not finish"
    return 1
  elif [ "${counts#* }" -ne 0 ]; then
    echo "FAIL: ${counts#* } tests failed $2"
    return 1
  fi
  echo "${counts% *} expectations passed $2"
}

# Ends a checking run named $1 after $2 failures: says how it went, and
# exits non-zero when anything failed.
finish_run() {
  if [ "$2" -ne 0 ]; then
    echo "$1 FAILED"
    exit 1
  fi
  echo "$1 passed"
}

# Runs R script $2 in directory $3 in an R whose process has run-time
# library $1 loaded first (a sanitizer's, which must come before anything
# it watches), with the private library on R_LIBS. R itself is not
# instrumented; the shell front end of R is bypassed (it would run every sed
# and uname under the run-time) by setting up its environment here.
# Processes that the tests start inherit the preload. Prints R's output and
# ends with R's status.
run_r_preloaded() {
  local r_home r_dirs r_share r_include r_doc
  r_home=$(R RHOME)
  r_dirs=$(Rscript -e 'cat(R.home("share"), R.home("include"), R.home("doc"))')
  read -r r_share r_include r_doc <<<"$r_dirs"
  echo "LD_PRELOAD=$1 $r_home/bin/exec/R --vanilla --no-echo -f $2"
  (
    export R_HOME="$r_home" R_SHARE_DIR="$r_share" R_INCLUDE_DIR="$r_include" \
      R_DOC_DIR="$r_doc" R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}"
    set +u  # ldpaths reads variables that may be unset
    # shellcheck disable=SC1091
    . "$r_home/etc/ldpaths"
    set -u
    cd "$3"
    LD_PRELOAD="$1" exec "$r_home/bin/exec/R" --vanilla --no-echo -f "$2"
  ) 2>&1
}

# Builds and installs the copy with sanitizer flags $1 (for compiling and
# linking) and further compiler flags $2, checks that the library is linked
# to the sanitizer's run-time lib$3 (asan, tsan), and sets `runtime` to the
# path of that run-time, which R must have preloaded.
build_sanitized() {
  cat >"$work/Makevars" <<EOF
CXX17FLAGS = -g -O1 -fno-omit-frame-pointer $1 $2
SHLIB_CXX17LDFLAGS = -shared $1
EOF
  echo "== building with $1"
  cat "$work/Makevars"
  install_copy "$work/Makevars" || { echo "sanitizer build failed"; return 1; }
  grep -q "lib$3" <(ldd "$work/lib/Zygotab/libs/Zygotab.so") \
    || { echo "the installed library is not instrumented"; return 1; }
  runtime=$(g++ -print-file-name="lib$3.so")
  [ -f "$runtime" ] || { echo "no run-time at $runtime"; return 1; }
}

# Shows every log in $work/logs that holds a report matching extended
# regular expression $1, and adds one to `failures` for each.
fail_on_reports() {
  local log
  for log in "$work"/logs/*; do
    [ -e "$log" ] || continue
    if grep -qE "$1" "$log"; then
      echo "FAIL: sanitizer report in $log:"
      cat "$log"
      failures=$((failures + 1))
    fi
  done
}
