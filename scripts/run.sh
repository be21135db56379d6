#!/usr/bin/env bash
# `make run`: run the product on the bundled example, or say what is built so far.
set -euo pipefail
BUILD=${1:-build}
PRODUCT="$BUILD/bin/riscvZLKsim"
if [ -x "$PRODUCT" ] && [ -f "$BUILD/tests/programs/hello.rv64.elf" ]; then
  exec "$PRODUCT" --variant RV64GC --program "$BUILD/tests/programs/hello.rv64.elf"
fi
echo "riscvZLKsim: the product binary is not built yet."
echo "Built so far (libraries in $BUILD/lib):"
ls "$BUILD/lib" 2>/dev/null | sed 's/^/  /' || true
echo "Run 'make test' to run the tests of what exists."
