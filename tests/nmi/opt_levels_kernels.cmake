# Runs every benchmark kernel (check size) on the product at optimisation level 0 and at level 2,
# then with one speed-up off at a time: at level 2 without memory windows, with windows but no
# pending accesses, without loops inside self-looping blocks, without the registers such loops
# carry dirty across their back edge, with their block-mask tests at every back edge, without the
# site ranges of the inline memory path, without the indirect-jump stubs' probe of the jump cache,
# without blocks continued through direct jumps, without the integer peepholes, with the former
# choice of the registers loops keep, without the inline check of memory windows, without the
# inline path of accesses inside windows, without the look-ahead of word operations, without loops
# in blocks that open windows and with such
# loops counting in memory instead of a host register, with direct jumps between blocks always
# entering at the block-mask test, with loops that access memory testing the block masks at every
# back edge, with loops writing back the registers they carry before a store that may change code,
# with loads into a loop's registers landing in a scratch register, with every division fenced
# (also those whose trapping divisors the block has excluded), with the rarely taken paths of
# inline accesses kept in line instead of after the block, with byte and halfword constants of
# stores set in the low part of their host register alone, with memory windows whose host
# pointer is made whole before their accesses (instead of the accesses adding the window's address
# in their addressing mode), with register moves ending the look-ahead of word operations, without
# blocks continued through conditional branches into loops of several blocks, with calls advancing
# the return-hint ring's pointer by a byte added in memory, with 64-bit constants of registers in
# memory stored as two halves, with divisions kept apart from the jumps and labels that give the
# results of a zero divisor and of the signed overflow, with loop accesses whose address steps up
# checking their site range at every access instead of against a bound kept for the loop's run,
# with that bound emptied at every entry into the loop instead of kept from one run to the next,
# with blocks that test no block mask leaving it untested (not taking on their neighbours' test),
# with every register read again from memory after a store inside a memory window;
# with host loops keeping at most five registers (none in RDX or RCX);
# with loops of several blocks that may write code kept chains of blocks;
# with word operations made on their register's home unless their extension comes next;
# with registers written before a store inside a memory window read back from memory after it;
# without blocks continued through a conditional branch into its short fall-through;
# with loop accesses whose address steps down checking their site range at every access;
# with loop accesses whose address stays the same checking their site range at every access;
# with divisions moving their dividend out of its host register into RAX;
# with a word operation followed by another on its register storing the register's old value;
# with a window's pointer and temporaries stored to memory around every access inside a window;
# with loads through a window into a loop's registers landing in a scratch register;
# with windows on a loop's register adding a copy of it in RBX to their accesses;
# with unsigned word divisions by a register always using the host division;
# with the count check at a block's start jumping over its expiry call in line;
# without blocks that go round a loop from an instruction after their start;
# without blocks that go on through a bounds check into the indirect jump after it;
# without the jumps and flag bits that values the block gave registers settle taken out;
# with FP operations reading the temporaries the model copies their operands into;
# with those operations reading them where another operand's boxing test stands between, and
# FMIN and FMAX writing a temporary (both in one run);
# and at level 0 without those cold paths, with those count checks in line, whole store
# constants, blocks continued through branches, whole hint pointers, whole register constants or taken-on mask tests, with storing
# loops of several blocks kept chains, with the new
# speed-ups that apply there all off, with the loops counting in memory, and with loops keeping
# five registers at most. Each kernel must print
# the same, end with the
# same status and simulate the same number of instructions under all of them.
#   cmake -DPRODUCT=<riscvZLKsim> -DBENCH_DIR=<build>/bench -P opt_levels_kernels.cmake
file(GLOB elfs ${BENCH_DIR}/*.check.elf)
if(NOT elfs)
  message("SKIPPED: no benchmark programs in ${BENCH_DIR}")
  return()
endif()
set(workdir "$ENV{TMPDIR}")
if(NOT workdir)
  set(workdir /tmp)
endif()
string(RANDOM LENGTH 12 tag)
set(workdir "${workdir}/zlk_optlevels_${tag}")
file(MAKE_DIRECTORY ${workdir})
# Each run: the level, then the settings of the run (comma-separated), "-" for none.
set(runs
    "--o0|-"
    "--o2|-"
    "--o2|CORVANE_DBG_OPT_WINDOW=0"
    "--o2|CORVANE_DBG_OPT_WINDOW=1"
    "--o2|CORVANE_DBG_NO_LOOPS=1"
    "--o2|CORVANE_DBG_NO_LOOP_CARRY=1"
    "--o2|CORVANE_DBG_LOOP_MASK_ALWAYS=1"
    "--o2|CORVANE_DBG_NO_MEMORY_TAGS=1"
    "--o2|CORVANE_DBG_NO_STUB_JUMP_CACHE=1"
    "--o2|CORVANE_DBG_NO_SUPERBLOCKS=1"
    "--o2|CORVANE_DBG_NO_PEEPHOLES=1"
    "--o2|CORVANE_DBG_LOOP_FEWER_PINS=1"
    "--o2|CORVANE_DBG_NO_INLINE_WINDOWS=1"
    "--o2|CORVANE_DBG_NO_INLINE_PENDING=1"
    "--o2|CORVANE_DBG_NO_WORD_LOOKAHEAD=1"
    "--o2|CORVANE_DBG_NO_LOOP_COUNT_REG=1"
    "--o2|CORVANE_DBG_NO_WINDOW_LOOPS=1"
    "--o2|CORVANE_DBG_NO_LINK_PAST_MASK=1"
    "--o2|CORVANE_DBG_NO_LOOP_MEMORY_MASK_SKIP=1"
    "--o2|CORVANE_DBG_NO_LOOP_STORE_CARRY=1"
    "--o2|CORVANE_DBG_NO_LOOP_LOAD_PIN=1"
    "--o2|CORVANE_DBG_NO_SAFE_DIVISIONS=1"
    "--o2|CORVANE_DBG_NO_COLD_PATHS=1"
    "--o0|CORVANE_DBG_NO_COLD_PATHS=1"
    "--o2|CORVANE_DBG_NO_COLD_COUNT=1"
    "--o0|CORVANE_DBG_NO_COLD_COUNT=1"
    "--o2|CORVANE_DBG_NO_WHOLE_STORE_CONSTANTS=1"
    "--o2|CORVANE_DBG_NO_WINDOW_INDEX=1"
    "--o2|CORVANE_DBG_NO_WORD_MOVE_LOOKAHEAD=1"
    "--o2|CORVANE_DBG_NO_BRANCH_SUPERBLOCKS=1"
    "--o2|CORVANE_DBG_NO_WHOLE_HINT_POINTER=1"
    "--o2|CORVANE_DBG_NO_WHOLE_REGISTER_CONSTANTS=1"
    "--o2|CORVANE_DBG_NO_FUSED_DIVISIONS=1"
    "--o2|CORVANE_DBG_NO_LOOP_ACCESS_LIMITS=1"
    "--o2|CORVANE_DBG_NO_KEPT_LOOP_LIMITS=1"
    "--o2|CORVANE_DBG_NO_DOWN_LOOP_LIMITS=1"
    "--o2|CORVANE_DBG_NO_INVARIANT_LOOP_ACCESSES=1"
    "--o2|CORVANE_DBG_NO_ADOPTED_MASK=1"
    "--o2|CORVANE_DBG_NO_PENDING_STORE_REGISTERS=1"
    "--o2|CORVANE_DBG_NO_LOOP_EXTRA_PINS=1"
    "--o2|CORVANE_DBG_NO_STORING_BRANCH_LOOPS=1"
    "--o2|CORVANE_DBG_NO_WORD_REGISTER_RESULTS=1"
    "--o2|CORVANE_DBG_NO_NEAR_PENDING_STORES=1"
    "--o2|CORVANE_DBG_NO_KEPT_DIVIDEND=1"
    "--o2|CORVANE_DBG_NO_WORD_CHAIN_LOOKAHEAD=1"
    "--o2|CORVANE_DBG_NO_PENDING_POINTERS=1"
    "--o2|CORVANE_DBG_NO_WINDOW_LOAD_PIN=1"
    "--o2|CORVANE_DBG_NO_LOOP_WINDOW_INDEX=1"
    "--o2|CORVANE_DBG_NO_BRANCH_TRACES=1"
    "--o2|CORVANE_DBG_NO_RECIPROCAL_DIVISIONS=1"
    "--o2|CORVANE_DBG_NO_COLD_EXITS=1"
    "--o0|CORVANE_DBG_NO_COLD_EXITS=1"
    "--o2|CORVANE_DBG_NO_RORX_CHECKS=1"
    "--o2|CORVANE_DBG_NO_HOST_ADDRESS_MEMORY=1"
    "--o2|CORVANE_DBG_NO_INNER_LOOPS=1"
    "--o2|CORVANE_DBG_NO_DISPATCH_TAILS=1"
    "--o2|CORVANE_DBG_NO_KNOWN_VALUES=1"
    "--o2|CORVANE_DBG_NO_FP_OPERAND_MOVES=1"
    "--o2|CORVANE_DBG_NO_FP_OPERAND_BRANCHES=1,CORVANE_DBG_NO_DIRECT_MINMAX=1"
    "--o0|CORVANE_DBG_NO_LOOP_CARRY=1,CORVANE_DBG_LOOP_MASK_ALWAYS=1,CORVANE_DBG_NO_MEMORY_TAGS=1,CORVANE_DBG_NO_STUB_JUMP_CACHE=1,CORVANE_DBG_NO_SUPERBLOCKS=1"
    "--o0|CORVANE_DBG_NO_LINK_PAST_MASK=1"
    "--o0|CORVANE_DBG_NO_LOOP_COUNT_REG=1"
    "--o0|CORVANE_DBG_NO_LOOP_EXTRA_PINS=1"
    "--o0|CORVANE_DBG_NO_WHOLE_STORE_CONSTANTS=1"
    "--o0|CORVANE_DBG_NO_BRANCH_SUPERBLOCKS=1"
    "--o0|CORVANE_DBG_NO_STORING_BRANCH_LOOPS=1"
    "--o0|CORVANE_DBG_NO_BRANCH_TRACES=1"
    "--o0|CORVANE_DBG_NO_WHOLE_HINT_POINTER=1"
    "--o0|CORVANE_DBG_NO_WHOLE_REGISTER_CONSTANTS=1"
    "--o0|CORVANE_DBG_NO_ADOPTED_MASK=1")
set(failures "")
foreach(elf IN LISTS elfs)
  if(elf MATCHES "rv32")
    set(variant RV32GC)
  else()
    set(variant RV64GC)
  endif()
  set(first "")
  foreach(run IN LISTS runs)
    string(REPLACE "|" ";" run "${run}")
    list(GET run 0 level)
    list(GET run 1 settings)
    set(environment "")
    if(NOT settings STREQUAL "-")
      string(REPLACE "," ";" environment "${settings}")
    endif()
    set(command ${PRODUCT} --nobanner --verbose --variant ${variant} --program ${elf})
    if(level STREQUAL "--o0")
      list(APPEND command --o0)
    endif()
    execute_process(COMMAND env ${environment} ${command}
                    WORKING_DIRECTORY ${workdir} INPUT_FILE /dev/null
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 200)
    string(REGEX MATCH "Simulated instructions: *[0-9,]+" count "${out}${err}")
    string(REGEX REPLACE "\n(Info|Warning|Error)[^\n]*" "" program "\n${out}")
    set(result "status ${status}, ${count}, output:\n${program}")
    if(first STREQUAL "")
      set(first "${result}")
      if(count STREQUAL "")
        list(APPEND failures "${elf}: no instruction count (${status})\n${err}")
      endif()
    elseif(NOT result STREQUAL first)
      list(APPEND failures "${elf} ${level} ${settings}:\n${result}\nlevel 0 gave:\n${first}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${workdir})
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "the optimisation settings disagree:\n${failures}")
endif()
