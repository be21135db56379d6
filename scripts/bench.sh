#!/usr/bin/env bash
# `make bench`: the benchmark suite, once it exists.
set -euo pipefail
BUILD=${1:-build}
if [ -x bench/run.sh ]; then
  exec bench/run.sh "$BUILD"
fi
echo "riscvZLKsim: the benchmark suite is not built yet."
