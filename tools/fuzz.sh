#!/usr/bin/env bash
# Fuzzes the genotype-file readers under AddressSanitizer and
# UndefinedBehaviorSanitizer with libFuzzer: each target tests/fuzz/<name>.cpp
# is built with the readers' sources, replays its corpus
# (tests/fuzz/corpus/<name>) and every input that ever made it fail
# (tests/fuzz/crashes/<name>), then fuzzes for ZYGOTAB_FUZZ_SECONDS
# (default 60) seconds. An input that crashes, trips a sanitizer, leaks, or
# asks for more than ZYGOTAB_FUZZ_MALLOC_MB (default 512) MB at once fails
# the run and is written to tests/fuzz/crashes/<name>, to be committed with
# its fix as a regression fixture. A new reader is one more target file and
# corpus directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${ZYGOTAB_FUZZ_DIR:-$(mktemp -d)}
seconds=${ZYGOTAB_FUZZ_SECONDS:-60}
malloc_mb=${ZYGOTAB_FUZZ_MALLOC_MB:-512}
cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cxx" ] || { echo "FAIL: no clang++ for libFuzzer"; exit 1; }
r_home=$(R RHOME)
r_include=$(Rscript -e 'cat(R.home("include"))')
mkdir -p "$work"
shopt -s nullglob
. "$root/tools/common.sh"
# The stream inflates BGZF blocks with what configure finds, as the package does.
configure_flags || { echo "FAIL: configure failed"; exit 1; }
read -r -a deflate_cppflags <<<"$configured_cppflags"
read -r -a deflate_libs <<<"$configured_libs"

failures=0
for target in "$root"/tests/fuzz/*.cpp; do
  name=$(basename "$target" .cpp)
  bin=$work/fuzz-$name
  echo "== fuzz target $name"
  # The readers' shared sources are linked, and those that the target names
  # on a line "// Links: src/<name>.cpp ..." (threads and interrupts are the
  # library's core, which the readers share; the core takes Ctrl-C, progress
  # and its lists from the R front end's host and objects). A small text
  # chunk, so that the lines of small inputs straddle chunks.
  shared=("$root/src/read_common.cpp" "$root/src/read_stream.cpp" "$root/src/run_threads.cpp"
          "$root/src/stat_core.cpp" "$root/src/run_request.cpp" "$root/src/r_host.cpp"
          "$root/src/r_objects.cpp")
  for source in $(sed -n 's|^// Links: ||p' "$target"); do shared+=("$root/$source"); done
  if ! "$cxx" -std=c++17 -g -O1 -fno-omit-frame-pointer \
       -fsanitize=fuzzer,address,undefined,float-cast-overflow -fno-sanitize-recover=undefined \
       -DZYGOTAB_TEXT_CHUNK=4096 "${deflate_cppflags[@]}" -I"$r_include" -I"$root/src" \
       "$target" "${shared[@]}" \
       -L"$r_home/lib" -Wl,-rpath,"$r_home/lib" -lR "${deflate_libs[@]}" -pthread -o "$bin"; then
    echo "FAIL: target $name does not build"
    failures=$((failures + 1))
    continue
  fi
  corpus=$root/tests/fuzz/corpus/$name
  crashes=$root/tests/fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes" "$work/new-$name"
  export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  limits=(-rss_limit_mb=2048 -malloc_limit_mb="$malloc_mb" -timeout=10)
  # Every input kept runs once: the corpus, and the failures of the past.
  replay=("$corpus"/* "$crashes"/*)
  if [ ${#replay[@]} -gt 0 ]; then
    if ! "$bin" "${limits[@]}" "${replay[@]}" >"$work/replay-$name.log" 2>&1; then
      echo "FAIL: target $name fails on a kept input:"
      tail -n 40 "$work/replay-$name.log"
      failures=$((failures + 1))
      continue
    fi
    echo "replayed ${#replay[@]} kept inputs"
  fi
  if ! "$bin" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$crashes/" "$work/new-$name" "$corpus" \
       >"$work/fuzz-$name.log" 2>&1; then
    echo "FAIL: target $name failed; the input is kept in $crashes:"
    tail -n 60 "$work/fuzz-$name.log"
    failures=$((failures + 1))
    continue
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/fuzz-$name.log" || true
  echo "target $name: no failure in $seconds s"
done

if [ "$failures" -ne 0 ]; then
  echo "fuzz run FAILED ($failures targets)"
  exit 1
fi
echo "fuzz run passed"
