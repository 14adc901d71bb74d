#!/usr/bin/env bash
# ./run's demonstration builds the programs alone: configured without the
# tests and the Windows builds, the tree asks for none of the packages that
# only the tests need (GoogleTest, Google Benchmark, mingw, Wine, the Arduino
# core), and the package list ./run installs holds none of them.
#   programs_only.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/scripts/deps.sh"
for p in "${brindle_program_packages[@]}"; do
  case " ${brindle_test_packages[*]} " in *" $p "*) echo "both lists hold $p"; exit 1 ;; esac
  case "$p" in *gtest*|*gmock*|*benchmark*|*mingw*|wine*|arduino*|avrdude|tmux|picocom)
    echo "the programs' list holds $p, which only the tests use"; exit 1 ;;
  esac
done
grep -q '^brindle_install_deps programs$' "$src/run" || { echo "./run installs more than the programs"; exit 1; }
grep -q '^brindle_install_deps$' "$src/test" || { echo "./test does not install everything"; exit 1; }
cmake -S "$src" -B "$work/build" -DBRINDLE_TESTS=OFF -DBRINDLE_WINDOWS=OFF --trace-expand >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
wanted=$(grep -E 'find_package\((GTest|benchmark)|mingw-(i686|x86_64)\.cmake|usr/bin/cartconv|BRINDLE_ARDUINO_SKETCH=ON' "$work/log" || true)
if [ -n "$wanted" ]; then
  echo "$wanted"
  echo "configured for the programs alone, the tree still wants what only the tests need"
  exit 1
fi
echo "programs only: configured without the tests' packages"
