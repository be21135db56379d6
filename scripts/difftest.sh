#!/usr/bin/env bash
# Random differential test of the product against qemu's user mode. Each program (a random C
# program from csmith, or a random F/D program from fpgen, or a given C file) is built for RV32
# and RV64 with picolibc at each -O level, run under qemu, and run on the product at the default
# optimisation, at --o0, without memory windows, with simple windows, with simulated exceptions, and with optimisations
# switched off one at a time. The product's runs must print what qemu prints and end with the
# same status, and must all count the same instructions and stop at the same program counter.
# A program that qemu does not finish within QEMU_TIMEOUT seconds is skipped.
#
#   scripts/difftest.sh [--kind c|fp] [--seeds 1-200,300] [--widths 32,64] [--opts O0,O1,O2,Os]
#                       [--passes all|N] [--jobs N] [--build DIR] [--out DIR] [--source FILE]
#                       [--product FILE] [--fpgen FILE] [--quiet]
#
# --passes all runs every switch off in turn on every program; N (default 4) runs N of them per
# program, in turn over the programs, so that a run of a few dozen programs covers all. Each
# program that disagrees is kept in OUT (its source, its ELF, qemu's output and each product
# run's output, and the commands that ran); the run ends with "N of M programs agree" and exits
# 1 if any disagree. --source runs one given C file (a regression case) in place of seeds.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# ---------------------------------------------------------------------------------------------
# The runs on the product: name and settings ("--o0" or VAR=value words). The first is the
# default; the others are compared with it and with qemu.
always_configs() {
    echo "default|"
    echo "o0|--o0"
    echo "nowindows|CORVANE_DBG_OPT_WINDOW=0"
    echo "simplewindows|CORVANE_DBG_OPT_WINDOW=1"
    # Simulated exceptions fence every access (as under the supervisor of make bench's paged runs).
    echo "simexc|--override riscvZLKsim/cpu/simulateexceptions=T"
}

# Every switch that turns an optimisation (or a host feature) off, from the environment
# registry, and the settings that pick a lesser or other form of one; FP programs also run with
# every FP operation emulated and with and without host fused multiply-adds.
rotating_configs() {
    local kind=$1
    echo "level1|CORVANE_DBG_OPT_LEVEL=1"
    echo "optafter|CORVANE_DBG_OPT_AFTER=20000"
    echo "fewerpins|CORVANE_DBG_LOOP_FEWER_PINS=1"
    echo "maskalways|CORVANE_DBG_LOOP_MASK_ALWAYS=1"
    grep -oE '^ENV_ROW\(CORVANE_DBG_NO_[A-Z0-9_]+, ENV_BOOL' "$ROOT/src/common/env_rows.def" |
        sed -E 's/^ENV_ROW\((CORVANE_DBG_NO_[A-Z0-9_]+), ENV_BOOL/\1/' |
        while read -r var; do
            local name=${var#CORVANE_DBG_NO_}
            echo "no_${name,,}|$var=1"
        done
    if [ "$kind" = fp ]; then
        echo "fpemulate|CORVANE_DBG_FP_EMULATE=1"
        echo "nofma|CORVANE_ENABLE_FMA=0"
    fi
    # Everything off at once.
    local all="CORVANE_DBG_OPT_WINDOW=0"
    for var in $(grep -oE '^ENV_ROW\(CORVANE_DBG_NO_[A-Z0-9_]+, ENV_BOOL' \
                     "$ROOT/src/common/env_rows.def" | sed -E 's/^ENV_ROW\(//; s/, ENV_BOOL//'); do
        all="$all $var=1"
    done
    echo "alloff|$all"
}

# ---------------------------------------------------------------------------------------------
# One seed (or given file): "<kind> <seed or file>". Builds and runs its program at every
# width and -O level, printing one line per program: agree, differ or skip, the program's name
# and what differed.
run_seed() {
    local kind=$1 seed=$2 width opt
    local base
    if [ "$kind" = source ]; then
        base=$(basename "${seed%.c}")
    else
        base=$kind$seed
    fi
    if [ "$kind" = c ]; then
        # Small programs with few functions and shallow nesting: quick to build and run, and
        # most finish in well under a second.
        # (csmith leaves a platform.info in its directory.)
        mkdir -p "$WORK/sources"
        if ! (cd "$WORK/sources" && csmith --seed "$seed" --max-funcs 6 --max-block-depth 4 \
                --output "$base.c" >/dev/null 2>&1); then
            echo "skip $base csmith failed"
            return
        fi
    fi
    for width in $WIDTHS_LIST; do
        for opt in $OPTS_LIST; do
            run_one "$kind" "$seed" "$width" "$opt" "$base-rv$width-$opt"
        done
    done
    rm -f "$WORK/sources/$base.c"
}

# One program.
run_one() {
    local kind=$1 seed=$2 width=$3 opt=$4 name=$5
    local dir="$WORK/$name"
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir" || return
    local src="$dir/prog.c"
    case $kind in
    c) cp "$WORK/sources/${name%-rv*}.c" "$src" ;;
    fp)
        "$FPGEN" "$seed" "$width" "$src" >"$dir/generate.log" 2>&1 || {
            echo "differ $name fpgen failed"
            return
        }
        ;;
    source) cp "$seed" "$src" ;;
    esac

    local march mabi variant qemu
    if [ "$width" = 64 ]; then
        march=rv64gc mabi=lp64d variant=RV64GC qemu=qemu-riscv64
    else
        march=rv32gc mabi=ilp32d variant=RV32GC qemu=qemu-riscv32
    fi
    local common="$ROOT/tests/programs/common"
    local elf="$dir/prog.elf"
    local cc=(riscv64-unknown-elf-gcc "-march=$march" "-mabi=$mabi" "-$opt" -w -pipe
              "${LINK[@]}" "$WORK/rv$width/crt0.o" "$WORK/rv$width/shim.o" "$src" -lm -o "$elf")
    printf '%q ' "${cc[@]}" >"$dir/commands.sh"
    echo >>"$dir/commands.sh"
    if ! "${cc[@]}" >"$dir/compile.log" 2>&1; then
        echo "differ $name does not compile"
        return
    fi

    local start end
    start=$(date +%s%N)
    timeout -k 2 "$QEMU_TIMEOUT" "$qemu" "$elf" </dev/null >"$dir/qemu.out" 2>"$dir/qemu.err"
    local qstatus=$?
    end=$(date +%s%N)
    echo "$qemu $elf  # status $qstatus" >>"$dir/commands.sh"
    if [ $qstatus -eq 124 ] || [ $qstatus -ge 128 ]; then
        echo "skip $name qemu did not finish (status $qstatus)"
        cd "$WORK" && rm -rf "$dir"
        return
    fi
    # The product has ample time: a hang is a disagreement, a slow host is not.
    local ptimeout=$(( 60 + 20 * (end - start) / 1000000000 ))

    local configs
    configs=$(select_configs "$seed" "$width" "$opt")
    local failures="" refCount="" refPc="" refName=""
    while IFS='|' read -r cname settings; do
        [ -n "$cname" ] || continue
        local flags=() envs=() prev=""
        for w in $settings; do
            if [[ $w == --* || $prev == --override ]]; then flags+=("$w"); else envs+=("$w"); fi
            prev=$w
        done
        local out="$dir/product.$cname.out"
        # Misaligned accesses (csmith's packed structures) are made, as qemu's user mode does.
        local run=("$PRODUCT" --nobanner --verbose --variant "$variant"
                   --override riscvZLKsim/cpu/unaligned=T --program "$elf" "${flags[@]}")
        echo "env ${envs[*]} ${run[*]}" >>"$dir/commands.sh"
        env "${envs[@]}" timeout -k 5 "$ptimeout" "${run[@]}" </dev/null >"$out" 2>&1
        local pstatus=$?
        # The program's own output: every line but the simulator's messages and reports.
        grep -vE '^Info( |$)|^(Warning|Error) \([A-Z0-9_]+\)' "$out" >"$dir/program.$cname.out"
        local why=""
        if [ $pstatus -eq 124 ] || [ $pstatus -eq 137 ]; then
            why="timeout"
        elif [ $qstatus -eq 0 ] && [ $pstatus -ne 0 ]; then
            why="status $pstatus"
        elif [ $qstatus -ne 0 ] && { [ $pstatus -ne 1 ] ||
                 ! grep -q "Program exited with status $qstatus\$" "$out"; }; then
            why="status $pstatus, qemu $qstatus"
        elif ! cmp -s "$dir/qemu.out" "$dir/program.$cname.out"; then
            why="output"
        else
            local count pc
            count=$(grep -oE 'Simulated instructions: *[0-9,]+' "$out")
            pc=$(grep -oE 'Final program counter *: *0x[0-9a-f]+' "$out")
            if [ -z "$refName" ]; then
                refName=$cname refCount=$count refPc=$pc
            elif [ "$count" != "$refCount" ] || [ "$pc" != "$refPc" ]; then
                why="count/pc '$count $pc' vs $refName '$refCount $refPc'"
            fi
        fi
        if [ -n "$why" ]; then
            failures="$failures $cname($why)"
        else
            rm -f "$out" "$dir/program.$cname.out"
        fi
    done <<<"$configs"

    if [ -n "$failures" ]; then
        echo "differ $name$failures"
    else
        echo "agree $name"
        cd "$WORK" && rm -rf "$dir"
    fi
}

# The runs of one program: the ones that always run, and PASSES others in turn.
select_configs() {
    local seed=$1 width=$2 opt=$3
    cat "$WORK/configs.always"
    local rotating
    mapfile -t rotating <"$WORK/configs.rotating"
    local n=${#rotating[@]}
    if [ "$PASSES" = all ]; then
        printf '%s\n' "${rotating[@]}"
        return
    fi
    local key=$seed
    [[ $key =~ ^[0-9]+$ ]] || key=$(cksum <<<"$key" | cut -d' ' -f1)
    local o
    case $opt in O0) o=0 ;; O1) o=1 ;; O2) o=2 ;; *) o=3 ;; esac
    local index=$(( (key * 8 + (width == 64 ? 4 : 0) + o) * PASSES ))
    local k
    for ((k = 0; k < PASSES && k < n; k++)); do
        echo "${rotating[(index + k) % n]}"
    done
}

# ---------------------------------------------------------------------------------------------
# What every program is built with; crt0 and the shim are built once per width.
COMMON=$ROOT/tests/programs/common
LINK=(-mcmodel=medany -nostartfiles -T "$COMMON/link.ld" "-I$COMMON" -I/usr/include/csmith
      -Wl,--no-warn-rwx-segments -specs=picolibc.specs)

if [ "${1:-}" = "--worker" ]; then
    shift
    run_seed "$@"
    exit 0
fi

KIND=c SEEDS=1-200 WIDTHS=32,64 OPTS=O0,O1,O2,Os PASSES=4 JOBS=$(nproc) QUIET=0
BUILD=$ROOT/build OUT="" SOURCE="" PRODUCT="" FPGEN="" QEMU_TIMEOUT=${QEMU_TIMEOUT:-5}
while [ $# -gt 0 ]; do
    case $1 in
    --kind) KIND=$2; shift 2 ;;
    --seeds) SEEDS=$2; shift 2 ;;
    --widths) WIDTHS=$2; shift 2 ;;
    --opts) OPTS=$2; shift 2 ;;
    --passes) PASSES=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --product) PRODUCT=$2; shift 2 ;;
    --fpgen) FPGEN=$2; shift 2 ;;
    --source) SOURCE=$2; shift 2 ;;
    --quiet) QUIET=1; shift ;;
    *) echo "difftest: unknown option '$1'" >&2; exit 2 ;;
    esac
done
case $KIND in c|fp) ;; *) echo "difftest: --kind is c or fp, not '$KIND'" >&2; exit 2 ;; esac
if ! [[ $PASSES =~ ^(all|[0-9]+)$ ]]; then
    echo "difftest: --passes is all or a number, not '$PASSES'" >&2
    exit 2
fi
if ! [[ $JOBS =~ ^[1-9][0-9]*$ ]]; then
    echo "difftest: --jobs is a positive number, not '$JOBS'" >&2
    exit 2
fi
[ -n "$PRODUCT" ] || PRODUCT=$BUILD/bin/riscvZLKsim
[ -n "$FPGEN" ] || FPGEN=$BUILD/bin/zlk_fpgen
# Each program runs in its own directory.
PRODUCT=$(readlink -f "$PRODUCT")
FPGEN=$(readlink -f "$FPGEN")
[ -n "$OUT" ] || OUT=$BUILD/difftest
for tool in riscv64-unknown-elf-gcc qemu-riscv64 qemu-riscv32 timeout; do
    command -v "$tool" >/dev/null || { echo "difftest: $tool not found (make deps)" >&2; exit 2; }
done
[ -x "$PRODUCT" ] || { echo "difftest: no product at $PRODUCT (make build)" >&2; exit 2; }
if [ -z "$SOURCE" ] && [ "$KIND" = c ]; then
    command -v csmith >/dev/null || { echo "difftest: csmith not found (make deps)" >&2; exit 2; }
fi
if [ -z "$SOURCE" ] && [ "$KIND" = fp ] && [ ! -x "$FPGEN" ]; then
    echo "difftest: no FP generator at $FPGEN (make build)" >&2
    exit 2
fi

tasks=()
if [ -n "$SOURCE" ]; then
    [ -f "$SOURCE" ] || { echo "difftest: no file '$SOURCE'" >&2; exit 2; }
    SOURCE=$(cd "$(dirname "$SOURCE")" && pwd)/$(basename "$SOURCE")
    units=("source $SOURCE")
else
    units=()
    IFS=',' read -ra ranges <<<"$SEEDS"
    for r in "${ranges[@]}"; do
        if [[ $r =~ ^([0-9]+)-([0-9]+)$ ]]; then
            for ((s = BASH_REMATCH[1]; s <= BASH_REMATCH[2]; s++)); do units+=("$KIND $s"); done
        elif [[ $r =~ ^[0-9]+$ ]]; then
            units+=("$KIND $r")
        else
            echo "difftest: bad seed list '$SEEDS' (e.g. 1-2000 or 1,5,10-20)" >&2
            exit 2
        fi
    done
fi
IFS=',' read -ra widths <<<"$WIDTHS"
IFS=',' read -ra opts <<<"$OPTS"
for w in "${widths[@]}"; do
    [[ $w == 32 || $w == 64 ]] || { echo "difftest: widths are 32 and 64, not '$w'" >&2; exit 2; }
done
for o in "${opts[@]}"; do
    [[ $o =~ ^O[0-3s]$ ]] || { echo "difftest: -O levels are O0-O3 and Os, not '$o'" >&2; exit 2; }
done
tasks=("${units[@]}")
WIDTHS_LIST="${widths[*]}"
OPTS_LIST="${opts[*]}"

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$(mktemp -d "$OUT/run.XXXXXX")
export ROOT WORK PRODUCT FPGEN PASSES QEMU_TIMEOUT WIDTHS_LIST OPTS_LIST
for w in "${widths[@]}"; do
    mkdir -p "$WORK/rv$w"
    if [ "$w" = 64 ]; then arch=(-march=rv64gc -mabi=lp64d); else arch=(-march=rv32gc -mabi=ilp32d); fi
    for part in crt0.S shim.c; do
        if ! riscv64-unknown-elf-gcc "${arch[@]}" -O2 -g "${LINK[@]}" -DSTART_ENTRY=shimStart \
                -c "$COMMON/$part" -o "$WORK/rv$w/${part%.*}.o"; then
            echo "difftest: cannot build $COMMON/$part for RV$w (picolibc missing? make deps)" >&2
            exit 2
        fi
    done
done
always_configs >"$WORK/configs.always"
rotating_configs "$KIND" >"$WORK/configs.rotating"
results=$WORK/results
total=$(( ${#tasks[@]} * ${#widths[@]} * ${#opts[@]} ))
[ "$QUIET" = 1 ] || echo "difftest: $total programs ($KIND, widths $WIDTHS, $OPTS), $JOBS jobs;" \
                         "failing ones are kept in $WORK"
printf '%s\n' "${tasks[@]}" |
    xargs -P "$JOBS" -L 1 bash "$ROOT/scripts/difftest.sh" --worker >"$results" &
pid=$!
progress() {
    local done agree differ skip
    agree=$(grep -c '^agree' "$results")
    differ=$(grep -c '^differ' "$results")
    skip=$(grep -c '^skip' "$results")
    done=$((agree + differ + skip))
    printf 'difftest: %d/%d done, %d agree, %d differ, %d skipped\n' \
        "$done" "$total" "$agree" "$differ" "$skip"
}
shown=0
while kill -0 $pid 2>/dev/null; do
    sleep 1
    if [ "$QUIET" = 0 ] && [ $((SECONDS - shown)) -ge 10 ]; then
        progress
        grep '^differ' "$results" | tail -n +$((${reported:-0} + 1))
        reported=$(grep -c '^differ' "$results")
        shown=$SECONDS
    fi
done
wait $pid

agree=$(grep -c '^agree' "$results")
differ=$(grep -c '^differ' "$results")
skip=$(grep -c '^skip' "$results")
if [ "$QUIET" = 1 ]; then
    grep -v '^agree' "$results"
else
    grep '^differ' "$results" | tail -n +$((${reported:-0} + 1))
    [ "$skip" -eq 0 ] || echo "difftest: $skip skipped (qemu did not finish in ${QEMU_TIMEOUT} s)"
fi
echo "$agree of $((agree + differ)) programs agree"
if [ "$differ" -gt 0 ]; then
    echo "difftest: the programs that disagree are in $WORK"
    exit 1
fi
rm -rf "$WORK"
exit 0
