#!/usr/bin/env bash
# Paired timing on a busy host: runs two commands at the same time, N times, so that both see the
# same load, and prints each pair's user seconds and their ratio, then the fastest of each and
# the mean ratio. Single runs on a shared machine drift by a third from one minute to the next;
# the ratio of a pair drifts far less.
#
#   bench/pair.sh [build directory] <kernel> <rv64|rv32> [VAR=value ...]
# compares the product (with the variables given) against qemu; with PAIR_AGAINST="VAR=value
# ..." it compares the product with those variables instead (an empty PAIR_AGAINST: defaults).
# PAIR_RUNS: pairs to run (default 6). Full-size programs: build/bench/<kernel>.<arch>.elf.
# PAIR_PAGED=1 runs A as the user program of the small supervisor (<kernel>.<arch>.paged.elf);
# B is then the product on the bare-metal program, or paged too with PAIR_AGAINST.
set -uo pipefail

BUILD=build
if [ $# -gt 0 ] && [ -d "$1" ]; then
  BUILD=$1
  shift
fi
if [ $# -lt 2 ]; then
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
KERNEL=$1 ARCH=$2
shift 2
PRODUCT=$BUILD/bin/riscvZLKsim
ELF=$BUILD/bench/$KERNEL.$ARCH.elf
PAGED=${PAIR_PAGED:-0}
PAGED_ELF=$BUILD/bench/$KERNEL.$ARCH.paged.elf
PAGED_FLAGS=(--customcontrol --finishonterminate --override riscvZLKsim/cpu/defaultsemihost=F
  --override riscvZLKsim/cpu/simulateexceptions=T)
RUNS=${PAIR_RUNS:-6}
case $ARCH in
  rv64) VARIANT=RV64GC QEMU=qemu-riscv64 ;;
  rv32) VARIANT=RV32GC QEMU=qemu-riscv32 ;;
  *) echo "pair: arch must be rv64 or rv32" >&2; exit 2 ;;
esac
A_ELF=$ELF A_FLAGS=() B_ELF=$ELF B_FLAGS=()
if [ "$PAGED" != 0 ]; then
  A_ELF=$PAGED_ELF A_FLAGS=("${PAGED_FLAGS[@]}")
  [ -n "${PAIR_AGAINST+set}" ] && B_ELF=$PAGED_ELF B_FLAGS=("${PAGED_FLAGS[@]}")
fi
for f in "$PRODUCT" "$A_ELF" "$B_ELF"; do
  [ -e "$f" ] || { echo "pair: $f is missing; build first" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run_a() { env "$@" /usr/bin/time -f %U "$PRODUCT" --variant $VARIANT --program "$A_ELF" "${A_FLAGS[@]}"; }
if [ -n "${PAIR_AGAINST+set}" ]; then
  label="product[${PAIR_AGAINST:-defaults}]"
  # shellcheck disable=SC2086
  run_b() { env $PAIR_AGAINST /usr/bin/time -f %U "$PRODUCT" --variant $VARIANT --program "$B_ELF" "${B_FLAGS[@]}"; }
elif [ "$PAGED" != 0 ]; then
  label="product[bare]"
  run_b() { /usr/bin/time -f %U "$PRODUCT" --variant $VARIANT --program "$B_ELF"; }
else
  label=qemu
  run_b() { /usr/bin/time -f %U $QEMU "$ELF"; }
fi

paged=""
[ "$PAGED" != 0 ] && paged=" paged"
echo "A: product[${*:-defaults}]$paged  B: $label  ($KERNEL.$ARCH, user seconds)"
for i in $(seq "$RUNS"); do
  run_a "$@" > "$tmp/a.out" 2> "$tmp/a.err" &
  pa=$!
  run_b > "$tmp/b.out" 2> "$tmp/b.err" &
  pb=$!
  wait $pa $pb
  if ! cmp -s <(grep checksum "$tmp/a.out") <(grep checksum "$tmp/b.out"); then
    echo "pair: the two runs print different checksums" >&2
    exit 1
  fi
  echo "$(tail -1 "$tmp/a.err") $(tail -1 "$tmp/b.err")"
done | awk '{ r = $1 / $2; sum += r; printf "%6.2f %6.2f  A/B %.3f\n", $1, $2, r
             if (NR == 1 || $1 < ma) ma = $1
             if (NR == 1 || $2 < mb) mb = $2 }
     END { if (NR) printf "fastest A %.2f, B %.2f: A/B %.3f; mean A/B of the pairs %.3f\n",
                          ma, mb, ma / mb, sum / NR }'
