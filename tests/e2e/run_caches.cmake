# Runs one RISC-V program on the product with the run-time caches and speed-ups (the indirect-jump
# cache and its probe in the indirect-jump stubs, the quick region table of the memory lookup, the
# inline memory path of translated code and its site ranges, blocks continued through direct jumps,
# the loops inside the host code of self-looping blocks with the registers they carry dirty and the
# block-mask tests they leave out and the host register they count in, the carried registers that
# stores which may change code leave dirty, the loads straight into a loop's registers, the integer
# peepholes, the wide windows that first accesses map and the huge pages behind them, the inline check of memory
# windows, direct jumps that enter past the block-mask test, loops that access memory without the
# block-mask test at their back edge, the divisions left unfenced where they cannot trap, the
# rarely taken paths of inline accesses placed after the block, byte and halfword constants of
# stores set in a whole host register, window accesses that add the window's address in their
# addressing mode, word operations whose extension follows past register moves, blocks continued
# through conditional branches into loops of several blocks, calls that advance the return-hint
# ring's pointer in a register and store it whole, 64-bit constants of registers in memory stored
# in one piece, divisions that test their divisor in line instead of jumping to labels for the
# results of a zero divisor, loop accesses whose address steps up checked against a bound kept
# for the loop's run, that bound kept from one run of the loop to the next, blocks without a
# block-mask test that take on the test of their neighbours, registers other than window values
# kept in host registers across a store inside a memory window, host loops that keep more than
# five registers, in RDX and RCX, loops of several blocks that may write code as one block, word
# operations kept in a host register until their extension also past stores through a window,
# registers kept in host registers across a store inside a memory window for their next use,
# loop accesses whose address steps down checked against a lower bound, loop accesses whose
# address stays the same checked once at each entry into the loop,
# dividends left in their host register while the division divides a copy,
# word operations followed by another on the same register that skip storing its old value,
# a window's pointer and temporaries kept only in host registers around accesses inside windows,
# loads through a window straight into a loop's registers, windows on a loop's register that add
# that register itself to their accesses, blocks continued through a conditional branch into its
# short fall-through, unsigned word divisions by a register that multiply by a reciprocal kept
# at their site, count checks at the start of blocks whose expiry path lies after the block,
# memory placed at the host addresses equal to its simulated ones, blocks that go round a loop
# from an instruction after their start, blocks that go on through a bounds check into the
# indirect jump after it, accesses that check the current data domain inline, jumps and flag
# bits that values the block gave registers settle taken out, FP operations that read the
# register the model copies into a temporary for them, indirect jumps, calls and returns that
# test their site's cells or the return hint in their block, sites that keep four targets),
# without
# any of them, and without each alone (the first two loop savings together), and
# checks that the runs agree in everything they show: exit status, the
# program's output, the final program counter and the simulated instruction count.
# With LEVEL 0 the runs are unoptimised (--o0) and only the runs without the inline memory path,
# without its site ranges, without the continued blocks (through jumps, and through branches),
# without the loop savings (the count register alone), without the entries past the block-mask
# test, without the cold paths, with the count checks' expiry paths in line, with store constants set in the low part of their register, with
# the hint pointer advanced in memory, with register constants stored in halves, without
# taken-on mask tests, with loops keeping five registers at most, with storing loops of several
# blocks kept chains and without blocks continued into short fall-throughs are compared.
# HOSTENV settings (of the product's own environment) apply to every run.
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<v> -DOPTIONS=<a|b> -DPROGRAM=<elf> -DARGS=<a|b>
#         -DENV=<V=x|...> [-DINPUT=<file>] [-DLEVEL=0] [-DHOSTENV=<V=x|...>] -P run_caches.cmake
string(REPLACE "|" ";" options "${OPTIONS}")
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" env "${ENV}")
string(REPLACE "|" ";" hostenv "${HOSTENV}")
set(command ${PRODUCT} --nobanner --verbose --variant ${VARIANT} ${options} --program ${PROGRAM})
if(LEVEL STREQUAL "0")
  list(APPEND command --o0)
endif()
if(args)
  list(APPEND command --argv ${args})
endif()
foreach(e IN LISTS env)
  list(APPEND command --envp ${e})
endforeach()
if(NOT INPUT)
  set(INPUT /dev/null)
endif()

string(RANDOM LENGTH 12 tag)
set(workdir "$ENV{TMPDIR}")
if(NOT workdir)
  set(workdir /tmp)
endif()
set(workdir "${workdir}/zlk_caches_${tag}")

# run(<prefix> <environment...>): <prefix>_status and <prefix>_shown, what the run shows apart
# from its timings.
function(run prefix)
  file(MAKE_DIRECTORY ${workdir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${hostenv} ${ARGN} ${command}
                  WORKING_DIRECTORY ${workdir}
                  INPUT_FILE ${INPUT} OUTPUT_VARIABLE output ERROR_VARIABLE errors
                  RESULT_VARIABLE status TIMEOUT 150)
  file(REMOVE_RECURSE ${workdir})
  set(all "${output}${errors}")
  if(all MATCHES "Abort reached")
    message(FATAL_ERROR "${PROGRAM}: ${all}")
  endif()
  string(REGEX REPLACE "\nInfo +(User|System|Elapsed|Simulated) time[^\n]*" "" all "\n${all}")
  string(REGEX REPLACE "\nInfo +(Simulated MIPS|Real time ratio)[^\n]*" "" all "${all}")
  set(${prefix}_status ${status} PARENT_SCOPE)
  set(${prefix}_shown "${all}" PARENT_SCOPE)
endfunction()

run(on CORVANE_DBG_NO_JUMP_CACHE=0)
if(NOT on_shown MATCHES "Simulated instructions: [0-9,]+")
  message(FATAL_ERROR "${PROGRAM}: no instruction count shown\n${on_shown}")
endif()
run(noinline CORVANE_DBG_NO_INLINE_MEMORY=1)
run(notags CORVANE_DBG_NO_MEMORY_TAGS=1)
run(nosuper CORVANE_DBG_NO_SUPERBLOCKS=1)
run(loopsaving CORVANE_DBG_NO_LOOP_CARRY=1 CORVANE_DBG_LOOP_MASK_ALWAYS=1)
run(fewerpins CORVANE_DBG_LOOP_FEWER_PINS=1)
run(memcount CORVANE_DBG_NO_LOOP_COUNT_REG=1)
set(others noinline notags nosuper loopsaving fewerpins memcount)
run(linkmask CORVANE_DBG_NO_LINK_PAST_MASK=1)
list(APPEND others linkmask)
run(coldpaths CORVANE_DBG_NO_COLD_PATHS=1)
list(APPEND others coldpaths)
run(coldcount CORVANE_DBG_NO_COLD_COUNT=1)
list(APPEND others coldcount)
run(storeconstants CORVANE_DBG_NO_WHOLE_STORE_CONSTANTS=1)
list(APPEND others storeconstants)
run(nobranchsuper CORVANE_DBG_NO_BRANCH_SUPERBLOCKS=1)
list(APPEND others nobranchsuper)
run(hintpointer CORVANE_DBG_NO_WHOLE_HINT_POINTER=1)
list(APPEND others hintpointer)
run(registerconstants CORVANE_DBG_NO_WHOLE_REGISTER_CONSTANTS=1)
list(APPEND others registerconstants)
run(adoptedmask CORVANE_DBG_NO_ADOPTED_MASK=1)
list(APPEND others adoptedmask)
run(fivepins CORVANE_DBG_NO_LOOP_EXTRA_PINS=1)
list(APPEND others fivepins)
run(storingbranchloops CORVANE_DBG_NO_STORING_BRANCH_LOOPS=1)
list(APPEND others storingbranchloops)
run(branchtraces CORVANE_DBG_NO_BRANCH_TRACES=1)
list(APPEND others branchtraces)
run(coldexits CORVANE_DBG_NO_COLD_EXITS=1)
list(APPEND others coldexits)
run(rorxchecks CORVANE_DBG_NO_RORX_CHECKS=1)
list(APPEND others rorxchecks)
run(hostaddresses CORVANE_DBG_NO_HOST_ADDRESS_MEMORY=1)
list(APPEND others hostaddresses)
run(innerloops CORVANE_DBG_NO_INNER_LOOPS=1)
list(APPEND others innerloops)
run(dispatchtails CORVANE_DBG_NO_DISPATCH_TAILS=1)
list(APPEND others dispatchtails)
run(inlinedomain CORVANE_DBG_NO_INLINE_DOMAIN_CHECK=1)
list(APPEND others inlinedomain)
run(sitejumps CORVANE_DBG_NO_INLINE_SITE_JUMPS=1)
list(APPEND others sitejumps)
run(sitecells CORVANE_DBG_NO_SITE_CELLS=1)
list(APPEND others sitecells)
if(NOT LEVEL STREQUAL "0")
  run(off CORVANE_DBG_NO_JUMP_CACHE=1 CORVANE_DBG_NO_QUICK_REGIONS=1 CORVANE_DBG_NO_INLINE_MEMORY=1
      CORVANE_DBG_NO_MEMORY_TAGS=1 CORVANE_DBG_NO_SUPERBLOCKS=1 CORVANE_DBG_NO_LOOPS=1
      CORVANE_DBG_NO_LOOP_CARRY=1 CORVANE_DBG_LOOP_MASK_ALWAYS=1 CORVANE_DBG_NO_PEEPHOLES=1
      CORVANE_DBG_NO_STUB_JUMP_CACHE=1 CORVANE_DBG_NO_WIDE_DEMAND_MAP=1 CORVANE_DBG_NO_HUGE_PAGES=1
      CORVANE_DBG_LOOP_FEWER_PINS=1 CORVANE_DBG_NO_INLINE_WINDOWS=1
      CORVANE_DBG_NO_INLINE_PENDING=1 CORVANE_DBG_NO_WORD_LOOKAHEAD=1 CORVANE_DBG_NO_LOOP_COUNT_REG=1
      CORVANE_DBG_NO_WINDOW_LOOPS=1
      CORVANE_DBG_NO_LINK_PAST_MASK=1
      CORVANE_DBG_NO_LOOP_MEMORY_MASK_SKIP=1
      CORVANE_DBG_NO_LOOP_STORE_CARRY=1 CORVANE_DBG_NO_LOOP_LOAD_PIN=1
      CORVANE_DBG_NO_SAFE_DIVISIONS=1
      CORVANE_DBG_NO_COLD_PATHS=1
      CORVANE_DBG_NO_COLD_COUNT=1
      CORVANE_DBG_NO_WHOLE_STORE_CONSTANTS=1
      CORVANE_DBG_NO_WINDOW_INDEX=1
      CORVANE_DBG_NO_WORD_MOVE_LOOKAHEAD=1
      CORVANE_DBG_NO_BRANCH_SUPERBLOCKS=1
      CORVANE_DBG_NO_WHOLE_HINT_POINTER=1
      CORVANE_DBG_NO_WHOLE_REGISTER_CONSTANTS=1
      CORVANE_DBG_NO_FUSED_DIVISIONS=1
      CORVANE_DBG_NO_LOOP_ACCESS_LIMITS=1
      CORVANE_DBG_NO_KEPT_LOOP_LIMITS=1
      CORVANE_DBG_NO_DOWN_LOOP_LIMITS=1
      CORVANE_DBG_NO_INVARIANT_LOOP_ACCESSES=1
      CORVANE_DBG_NO_ADOPTED_MASK=1
      CORVANE_DBG_NO_PENDING_STORE_REGISTERS=1
      CORVANE_DBG_NO_LOOP_EXTRA_PINS=1
      CORVANE_DBG_NO_STORING_BRANCH_LOOPS=1
      CORVANE_DBG_NO_WORD_REGISTER_RESULTS=1
      CORVANE_DBG_NO_NEAR_PENDING_STORES=1
      CORVANE_DBG_NO_KEPT_DIVIDEND=1
      CORVANE_DBG_NO_WORD_CHAIN_LOOKAHEAD=1
      CORVANE_DBG_NO_PENDING_POINTERS=1
      CORVANE_DBG_NO_WINDOW_LOAD_PIN=1
      CORVANE_DBG_NO_LOOP_WINDOW_INDEX=1
      CORVANE_DBG_NO_BRANCH_TRACES=1
      CORVANE_DBG_NO_RECIPROCAL_DIVISIONS=1
      CORVANE_DBG_NO_COLD_EXITS=1
      CORVANE_DBG_NO_RORX_CHECKS=1
      CORVANE_DBG_NO_HOST_ADDRESS_MEMORY=1
      CORVANE_DBG_NO_INNER_LOOPS=1
      CORVANE_DBG_NO_DISPATCH_TAILS=1
      CORVANE_DBG_NO_INLINE_DOMAIN_CHECK=1
      CORVANE_DBG_NO_INLINE_SITE_JUMPS=1
      CORVANE_DBG_NO_SITE_CELLS=1
      CORVANE_DBG_NO_KNOWN_VALUES=1
      CORVANE_DBG_NO_FP_OPERAND_MOVES=1
      CORVANE_DBG_NO_FP_OPERAND_BRANCHES=1
      CORVANE_DBG_NO_DIRECT_MINMAX=1)
  run(noquick CORVANE_DBG_NO_QUICK_REGIONS=1)
  run(noloops CORVANE_DBG_NO_LOOPS=1)
  run(narrow CORVANE_DBG_NO_WIDE_DEMAND_MAP=1)
  run(nostubprobe CORVANE_DBG_NO_STUB_JUMP_CACHE=1)
  run(nowindows CORVANE_DBG_NO_INLINE_WINDOWS=1)
  run(nopending CORVANE_DBG_NO_INLINE_PENDING=1)
  run(nowindowloops CORVANE_DBG_NO_WINDOW_LOOPS=1)
  run(loopmemmask CORVANE_DBG_NO_LOOP_MEMORY_MASK_SKIP=1)
  list(APPEND others loopmemmask)
  run(safedivisions CORVANE_DBG_NO_SAFE_DIVISIONS=1)
  list(APPEND others safedivisions)
  run(wordmoves CORVANE_DBG_NO_WORD_MOVE_LOOKAHEAD=1)
  list(APPEND others wordmoves)
  run(fuseddivisions CORVANE_DBG_NO_FUSED_DIVISIONS=1)
  list(APPEND others fuseddivisions)
  list(APPEND others off noquick noloops narrow nostubprobe nowindows nopending nowindowloops)
  run(storecarry CORVANE_DBG_NO_LOOP_STORE_CARRY=1)
  run(loadpin CORVANE_DBG_NO_LOOP_LOAD_PIN=1)
  list(APPEND others storecarry loadpin)
  run(windowindex CORVANE_DBG_NO_WINDOW_INDEX=1)
  list(APPEND others windowindex)
  run(accesslimits CORVANE_DBG_NO_LOOP_ACCESS_LIMITS=1)
  list(APPEND others accesslimits)
  run(keptlimits CORVANE_DBG_NO_KEPT_LOOP_LIMITS=1)
  list(APPEND others keptlimits)
  run(downlimits CORVANE_DBG_NO_DOWN_LOOP_LIMITS=1)
  list(APPEND others downlimits)
  run(invariantaccesses CORVANE_DBG_NO_INVARIANT_LOOP_ACCESSES=1)
  list(APPEND others invariantaccesses)
  run(pendingstores CORVANE_DBG_NO_PENDING_STORE_REGISTERS=1)
  list(APPEND others pendingstores)
  run(wordregisters CORVANE_DBG_NO_WORD_REGISTER_RESULTS=1)
  list(APPEND others wordregisters)
  run(nearpendingstores CORVANE_DBG_NO_NEAR_PENDING_STORES=1)
  list(APPEND others nearpendingstores)
  run(keptdividend CORVANE_DBG_NO_KEPT_DIVIDEND=1)
  list(APPEND others keptdividend)
  run(wordchain CORVANE_DBG_NO_WORD_CHAIN_LOOKAHEAD=1)
  list(APPEND others wordchain)
  run(pendingpointers CORVANE_DBG_NO_PENDING_POINTERS=1)
  list(APPEND others pendingpointers)
  run(windowloadpin CORVANE_DBG_NO_WINDOW_LOAD_PIN=1)
  list(APPEND others windowloadpin)
  run(loopwindowindex CORVANE_DBG_NO_LOOP_WINDOW_INDEX=1)
  list(APPEND others loopwindowindex)
  run(reciprocals CORVANE_DBG_NO_RECIPROCAL_DIVISIONS=1)
  list(APPEND others reciprocals)
  run(knownvalues CORVANE_DBG_NO_KNOWN_VALUES=1)
  list(APPEND others knownvalues)
  run(fpoperandmoves CORVANE_DBG_NO_FP_OPERAND_MOVES=1)
  list(APPEND others fpoperandmoves)
  run(fpoperandbranches CORVANE_DBG_NO_FP_OPERAND_BRANCHES=1)
  list(APPEND others fpoperandbranches)
  run(directminmax CORVANE_DBG_NO_DIRECT_MINMAX=1)
  list(APPEND others directminmax)
endif()
foreach(other IN LISTS others)
  if(NOT on_status STREQUAL ${other}_status)
    message(FATAL_ERROR "${PROGRAM}: exit status ${on_status} with everything on, "
                        "${${other}_status} in the run '${other}'")
  endif()
  if(NOT on_shown STREQUAL ${other}_shown)
    message(FATAL_ERROR "${PROGRAM}: the runs differ\nwith everything on:\n${on_shown}\n"
                        "in the run '${other}':\n${${other}_shown}")
  endif()
endforeach()
