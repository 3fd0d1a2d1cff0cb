#!/usr/bin/env bash
# Checks that the engine includes no header of R and calls nothing of it:
# every engine source and header of src/ (all but the R front end, r_*,
# the command, cli_*, and init.cpp, R's registration of the entries) is
# compiled on its own, without R's include path, warnings as errors. Those
# that tools/engine-pending.txt lists as not there yet are skipped, and must
# still fail: a listed file that compiles is to be taken off the list.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pending=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$root/tools/engine-pending.txt" | grep -v '^$')
cxx=${CXX:-g++}
err=$(mktemp)
trap 'rm -f "$err"' EXIT

checked=0
skipped=0
failed=0
for file in "$root"/src/*.cpp "$root"/src/*.h; do
  name=$(basename "$file")
  case "$name" in
    r_* | cli_* | init.cpp) continue ;;
  esac
  if "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I "$root/src" -x c++ "$file" \
       >"$err" 2>&1; then
    compiles=1
  else
    compiles=0
  fi
  if grep -qxF "$name" <<<"$pending"; then
    skipped=$((skipped + 1))
    if [ "$compiles" -eq 1 ]; then
      echo "FAIL $name compiles without R: take it off tools/engine-pending.txt"
      failed=$((failed + 1))
    fi
    continue
  fi
  checked=$((checked + 1))
  if [ "$compiles" -eq 0 ]; then
    echo "FAIL $name does not compile without R's headers:"
    head -n 20 "$err"
    failed=$((failed + 1))
  fi
done
for name in $pending; do
  [ -e "$root/src/$name" ] || { echo "FAIL tools/engine-pending.txt names $name, which src/ does not hold"; failed=$((failed + 1)); }
done
echo "engine check: $checked files compile without R, $skipped pending, $failed failed"
[ "$failed" -eq 0 ]
