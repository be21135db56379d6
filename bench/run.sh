#!/usr/bin/env bash
# `make bench`: runs every benchmark kernel on the product, on qemu's user mode and natively,
# checks that all three print the same checksum, and prints the instructions the product
# simulated, the seconds of each run, the product's MIPS and its time relative to qemu's and to
# the native build's. Then the translation statistics the product reports for each run.
#
#   bench/run.sh [build directory]
# Environment: BENCH_KERNELS (names to run, default all), BENCH_ARCHES (default "rv64 rv32"),
# BENCH_RUNS (runs of each, the fastest counts; default 3), BENCH_PRODUCT_FLAGS (extra flags),
# BENCH_PAGED (default 1; 0 skips the paged runs).
# Paged runs: each kernel also runs on the product as the user program of the small supervisor
# of tests/programs/kernel (Sv39 on RV64, Sv32 on RV32, pages mapped on demand), in turn with the
# others; a second table gives their time against the product's bare-metal run.
# The runs of one kernel take turns (native, then qemu and the product for each width, and again),
# as do the serial and threaded runs of the multi-processor workload, so that a change in the
# host's load between runs reaches all of them alike.
set -uo pipefail

BUILD=${1:-build}
BENCH=$BUILD/bench
PRODUCT=$BUILD/bin/riscvZLKsim
RUNS=${BENCH_RUNS:-3}
ARCHES=${BENCH_ARCHES:-rv64 rv32}
RESULTS=$BENCH/results
mkdir -p "$RESULTS"

if [ ! -d "$BENCH/native" ]; then
  echo "bench: $BENCH/native is missing; build first (make bench builds)" >&2
  exit 1
fi
if [ -n "${BENCH_KERNELS:-}" ]; then
  KERNELS=$BENCH_KERNELS
else
  KERNELS=$(cd "$BENCH/native" && ls | grep -v '\.check$' | sort)
fi

have_product=1
if [ ! -x "$PRODUCT" ]; then
  have_product=0
  echo "bench: the product is missing ($PRODUCT is not built yet): running qemu and native only."
fi
declare -A QEMU=([rv64]=$(command -v qemu-riscv64 || true) [rv32]=$(command -v qemu-riscv32 || true))
declare -A VARIANT=([rv64]=RV64GC [rv32]=RV32GC)
PAGED=${BENCH_PAGED:-1}
PAGED_FLAGS=(--customcontrol --finishonterminate --override riscvZLKsim/cpu/defaultsemihost=F
  --override riscvZLKsim/cpu/simulateexceptions=T)
paged_lines=()
for arch in $ARCHES; do
  if [ -z "${QEMU[$arch]}" ]; then
    echo "bench: qemu for $arch is missing; its column stays empty."
  fi
done

# Fastest seconds and run status per key ("native", "rv64.qemu", ...) of the current group of
# runs (a kernel, or the multi-processor workload), named by group.
declare -A best failed
group=
# out <key>: the file holding the output of the key's last run.
out() { echo "$RESULTS/$group.$1.txt"; }
# timed <key> <command...>: runs the command once, writes its output to the key's file and keeps
# the fastest time of the key; a run that fails marks the key and is not repeated.
timed() {
  local key=$1 start end status
  shift
  [ -n "${failed[$key]:-}" ] && return
  start=$(date +%s%N)
  "$@" >"$(out "$key")" 2>&1
  status=$?
  end=$(date +%s%N)
  if [ $status -ne 0 ]; then
    failed[$key]="fail($status)"
    return
  fi
  local ns=$((end - start))
  if [ -z "${best[$key]:-}" ] || [ $ns -lt "${best[$key]}" ]; then best[$key]=$ns; fi
}
# seconds <key>: the key's fastest run in seconds, or its failure, or "-" where it never ran.
seconds() {
  if [ -n "${failed[$1]:-}" ]; then
    echo "${failed[$1]}"
  elif [ -n "${best[$1]:-}" ]; then
    awk -v ns="${best[$1]}" 'BEGIN { printf "%.3f", ns / 1e9 }'
  else
    echo -
  fi
}
# start_group <name>: the runs that follow belong to a new group.
start_group() {
  group=$1
  best=() failed=()
}

checksum() { grep -o "$1 checksum 0x[0-9a-f]*" "$2" 2>/dev/null | head -1; }
is_time() { [[ $1 =~ ^[0-9]+\.[0-9]+$ ]]; }
ratio() { if is_time "$1" && is_time "$2"; then awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; else echo -; fi; }

# The instructions the product's statistics report ("Simulated instructions: 1,234").
instructions() {
  grep -m1 'Simulated instructions' "$1" 2>/dev/null | sed 's/.*://; s/[^0-9]//g'
}

# One line of translation statistics from the product's dictionary report: the sums over its
# dictionaries of active blocks, simulated and native code bytes, and the ejections.
translation() {
  awk '
    function num(s) { gsub(/[^0-9]/, "", s); return s + 0 }
    /DICTIONARY .* STATISTICS/ { dicts++ }
    /Simulated code size/ { split($0, f, ":"); sim += num(f[2]) }
    /Native code size/    { split($0, f, ":"); nat += num(f[2]) }
    /Active code blocks/  { split($0, f, ":"); blocks += num(f[2]) }
    /^Info +total +:/     { split($0, f, ":"); eject += num(f[2]) }
    END {
      if (!dicts) { print "no translation statistics reported"; exit }
      printf "%d dictionar%s, %d blocks, %d simulated bytes, %d native bytes", dicts, dicts == 1 ? "y" : "ies", blocks, sim, nat
      if (sim) printf " (bloat %.1f)", nat / sim
      if (eject) printf ", %d ejections", eject
      printf "\n"
    }' "$1"
}

printf '\n%-8s %-5s %15s %9s %8s %9s %9s %8s %8s  %s\n' kernel arch instructions product MIPS qemu native "/qemu" "/native" result
printf '%s\n' "-------------------------------------------------------------------------------------------------"
failures=0
translations=()
for kernel in $KERNELS; do
  start_group "$kernel"
  for ((i = 0; i < RUNS; i++)); do
    timed native "$BENCH/native/$kernel"
    for arch in $ARCHES; do
      elf=$BENCH/$kernel.$arch.elf
      [ -f "$elf" ] || continue
      if [ -n "${QEMU[$arch]}" ]; then
        timed "$arch.qemu" "${QEMU[$arch]}" "$elf"
      fi
      if [ $have_product = 1 ]; then
        # shellcheck disable=SC2086
        timed "$arch.product" "$PRODUCT" --variant "${VARIANT[$arch]}" --program "$elf" \
          --verbose --verbosedict ${BENCH_PRODUCT_FLAGS:-}
      fi
      paged=$BENCH/$kernel.$arch.paged.elf
      if [ $have_product = 1 ] && [ "$PAGED" != 0 ] && [ -f "$paged" ]; then
        # shellcheck disable=SC2086
        timed "$arch.paged" "$PRODUCT" --variant "${VARIANT[$arch]}" --program "$paged" \
          "${PAGED_FLAGS[@]}" --verbose ${BENCH_PRODUCT_FLAGS:-}
      fi
    done
  done
  native_time=$(seconds native)
  expected=$(checksum "$kernel" "$(out native)")
  for arch in $ARCHES; do
    elf=$BENCH/$kernel.$arch.elf
    if [ ! -f "$elf" ]; then
      printf '%-8s %-5s %s\n' "$kernel" "$arch" "not built (no RISC-V cross compiler)"
      continue
    fi
    result=ok
    qemu_time=-
    if [ -n "${QEMU[$arch]}" ]; then
      qemu_time=$(seconds "$arch.qemu")
      if [ "$(checksum "$kernel" "$(out "$arch.qemu")")" != "$expected" ]; then result="MISMATCH(qemu)"; fi
    fi
    product_time=- count=- mips=-
    if [ $have_product = 1 ]; then
      product_out=$(out "$arch.product")
      product_time=$(seconds "$arch.product")
      if [ "$(checksum "$kernel" "$product_out")" != "$expected" ]; then result="MISMATCH(product)"; fi
      count=$(instructions "$product_out")
      if [ -n "$count" ] && is_time "$product_time"; then
        mips=$(awk -v n="$count" -v t="$product_time" 'BEGIN { if (t > 0) printf "%.1f", n / t / 1e6; else print "-" }')
      else
        count=-
      fi
      translations+=("$(printf '%-8s %-5s ' "$kernel" "$arch")$(translation "$product_out")")
    fi
    if [ -n "${best[$arch.paged]:-}${failed[$arch.paged]:-}" ]; then
      paged_out=$(out "$arch.paged")
      paged_result=ok
      if [ "$(checksum "$kernel" "$paged_out")" != "$expected" ]; then
        paged_result="MISMATCH(paged)"
        failures=$((failures + 1))
      fi
      paged_time=$(seconds "$arch.paged")
      paged_lines+=("$(printf '%-8s %-5s %15s %15s %9s %9s %8s  %s' "$kernel" "$arch" "$count" \
        "$(instructions "$paged_out")" "$product_time" "$paged_time" \
        "$(ratio "$paged_time" "$product_time")" "$paged_result")")
    fi
    if [ -z "$expected" ]; then result="MISMATCH(native)"; fi
    if [ "$result" != ok ]; then failures=$((failures + 1)); fi
    printf '%-8s %-5s %15s %9s %8s %9s %9s %8s %8s  %s\n' "$kernel" "$arch" "$count" "$product_time" \
      "$mips" "$qemu_time" "$native_time" "$(ratio "$product_time" "$qemu_time")" \
      "$(ratio "$product_time" "$native_time")" "$result"
  done
done
echo
echo "Seconds are wall-clock (fastest of $RUNS); /qemu and /native are the product's time divided by theirs."
echo "Outputs of every run are in $RESULTS."
if [ ${#paged_lines[@]} -gt 0 ]; then
  echo
  echo "Under paging: each kernel as the user program of the small supervisor (Sv39 on rv64, Sv32 on rv32)."
  printf '%-8s %-5s %15s %15s %9s %9s %8s  %s\n' kernel arch "bare instrs" "paged instrs" bare paged "/bare" result
  printf '%s\n' "-------------------------------------------------------------------------------------"
  printf '%s\n' "${paged_lines[@]}"
  echo "Paged instructions include the supervisor's (page faults, system calls); /bare is paged seconds over bare."
fi
if [ ${#translations[@]} -gt 0 ]; then
  echo
  echo "Translation statistics of the product:"
  printf '  %s\n' "${translations[@]}"
fi

# The multi-processor workload: BENCH_HARTS processors (default 4) each running an independent
# loop, on as many host threads against the serial loop; both must end with the same checksum.
# Every slice ends with a hand-over between the threads, so the quantum (BENCH_QUANTUM seconds of
# simulated time, default 0.01: a million instructions per processor) sets how much work each
# hand-over buys. The threads share the host's CPUs (parallel option 2 with a pool of every CPU)
# rather than each being bound to one: on a host busy with other work a thread bound to one CPU
# waits for that CPU at every hand-over.
PARALLEL=$BENCH/bench_parallel
if [ -x "$PARALLEL" ] && [ -f "$BENCH/harts.rv32.elf" ]; then
  harts=${BENCH_HARTS:-4}
  quantum=${BENCH_QUANTUM:-0.01}
  echo
  echo "Multi-processor workload: $harts RV32 processors sharing memory, independent loops, quantum $quantum s."
  start_group parallel
  for ((i = 0; i < RUNS; i++)); do
    timed serial "$PARALLEL" "$BENCH/harts.rv32.elf" "$harts" 0 "$quantum"
    timed threads "$PARALLEL" "$BENCH/harts.rv32.elf" "$harts" "$(nproc)" "$quantum" 2
  done
  serial_time=$(seconds serial)
  threaded_time=$(seconds threads)
  serial_sum=$(grep -o 'checksum 0x[0-9a-f]*' "$(out serial)" 2>/dev/null)
  threaded_sum=$(grep -o 'checksum 0x[0-9a-f]*' "$(out threads)" 2>/dev/null)
  result=ok
  if [ -z "$serial_sum" ] || [ "$serial_sum" != "$threaded_sum" ]; then
    result=MISMATCH
    failures=$((failures + 1))
  fi
  printf '%-24s %9s\n' "1 host thread (s)" "$serial_time"
  printf '%-24s %9s\n' "$harts host threads (s)" "$threaded_time"
  printf '%-24s %9s  %s\n' "speed-up" "$(ratio "$serial_time" "$threaded_time")" "$result"
fi
if [ $failures -gt 0 ]; then
  echo "bench: $failures run(s) printed a different checksum" >&2
  exit 1
fi
