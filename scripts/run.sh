#!/usr/bin/env bash
# `make run`: run the product on the bundled example program.
set -euo pipefail
BUILD=${1:-build}
PRODUCT="$BUILD/bin/riscvZLKsim"
EXAMPLE="$BUILD/tests/programs/hello.rv64.elf"
if [ ! -x "$PRODUCT" ]; then
  echo "riscvZLKsim: the product binary $PRODUCT is not built."
  exit 1
fi
if [ ! -f "$EXAMPLE" ]; then
  echo "riscvZLKsim: the example program $EXAMPLE is not built (it comes with the RISC-V test"
  echo "programs and needs riscv64-unknown-elf-gcc; scripts/install-deps.sh installs it)."
  exit 1
fi
echo "\$ $PRODUCT --variant RV64GC --program $EXAMPLE"
exec "$PRODUCT" --variant RV64GC --program "$EXAMPLE"
