# Stops a benchmark kernel again and again for a few instructions inside its hot loops (which run
# inside the host code of their blocks, with guest registers in host registers) through the
# product's script command, printing the instruction count, the PC and the integer registers at
# every stop, with the loops on, with each loop saving off (among them the block-mask test at the
# back edge of loops that access memory, the carried registers left dirty by stores that may change
# code and loads straight into a loop's registers) and with direct jumps always entering blocks at
# their block-mask test, with every division fenced (hash's lookups divide), and with the rarely
# taken paths of inline accesses kept in line instead of after the block, with byte and
# halfword constants of stores set in the low part of their host register (sieve's clearing loop
# stores one), with window pointers made whole before the accesses, with register moves ending
# the look-ahead of word operations, without loops of several blocks run as one through their
# branches, with divisions kept apart from the jumps to the results of a zero divisor (hash's
# lookups divide), with loop accesses whose address steps up checking their site range at every
# access (no bound kept for the loop's run), with that bound emptied at every entry into the
# loop (not kept from one run to the next), with blocks that test no block mask leaving it
# untested instead of taking on their neighbours' test, with loops keeping five registers at
# most (none in RDX or RCX), with loops of several blocks that store (qsort's insertion loop)
# kept chains of blocks, with word operations made on their register's home unless their
# extension comes next, with registers read back from memory after a store inside a memory
# window (qsort's swap), with loop accesses whose address steps down (qsort's partition and
# insertion loops) checking their site range at every access, with loop accesses whose address
# stays the same (qsort's partition loop reads a[j]) checking their site range at every access,
# with divisions moving their dividend out of its host register (hash's lookup loop keeps it
# there), with a word operation followed by another on its register storing the register's
# old value, and with a window's pointer stored to memory around every access inside the window
# (qsort's swap again), with loads through a window into a loop's registers landing in a
# scratch register (list's pointer chase), with windows on a loop's register adding a copy of
# it in RBX (list again), without blocks continued through a branch into its short
# fall-through (qsort's partition between its loops), and with the count check at every
# block's start jumping over its expiry call in line (every stop here is such an expiry),
# without blocks that go round a loop from an instruction after their start (qsort's partition
# runs into its scans that way), with the accesses of loops whose body branches checking their
# site range at every access, with such loops counting in memory, without the check-free copy
# of a loop's body, with that copy extending word results in every iteration and without the copy
# for loops that store (sieve's clearing loop): every run must print the same.
# Another program gives its own stops, the instruction count of the last one and its flags.
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<v> -DPROGRAM=<elf> [-DSTOPS=<counts> -DLAST=<count>
#         -DFLAGS=<flags>] -P loop_stops.cmake
if(NOT DEFINED STOPS)
  set(STOPS "50000 1 2 3 5 7 600000 1 2 3 5 7 11 13 17 19 23 29 31 37")
  set(LAST 650216)
endif()
separate_arguments(FLAGS)
if(NOT EXISTS ${PROGRAM})
  message("SKIPPED: no program ${PROGRAM}")
  return()
endif()
string(RANDOM LENGTH 12 tag)
set(workdir "$ENV{TMPDIR}")
if(NOT workdir)
  set(workdir /tmp)
endif()
set(workdir "${workdir}/zlk_loopstops_${tag}")
file(MAKE_DIRECTORY ${workdir})
# The first stops fall in the start-up code's clearing loop, the later ones in the kernel's loop.
file(WRITE ${workdir}/stops.tcl [=[
foreach n {STOPS_LIST} {
  set reason [simulate -instructions $n]
  set line "$reason [icount] [readregister -register pc]"
  foreach r {ra sp gp tp t0 t1 t2 s0 s1 a0 a1 a2 a3 a4 a5 a6 a7 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 t3 t4 t5 t6} {
    append line " [readregister -register $r]"
  }
  puts $line
}
]=])
file(READ ${workdir}/stops.tcl script)
string(REPLACE "STOPS_LIST" "${STOPS}" script "${script}")
file(WRITE ${workdir}/stops.tcl "${script}")
set(command ${PRODUCT} --nobanner --variant ${VARIANT} --program ${PROGRAM} ${FLAGS}
            --script ${workdir}/stops.tcl)
set(first "")
foreach(settings "X=0" "CORVANE_DBG_NO_LOOPS=1" "CORVANE_DBG_NO_LOOP_CARRY=1"
                 "CORVANE_DBG_LOOP_MASK_ALWAYS=1" "CORVANE_DBG_LOOP_FEWER_PINS=1"
                 "CORVANE_DBG_NO_LOOP_COUNT_REG=1" "CORVANE_DBG_NO_WINDOW_LOOPS=1"
                 "CORVANE_DBG_NO_LINK_PAST_MASK=1" "CORVANE_DBG_NO_LOOP_MEMORY_MASK_SKIP=1"
                 "CORVANE_DBG_NO_LOOP_STORE_CARRY=1" "CORVANE_DBG_NO_LOOP_LOAD_PIN=1"
                 "CORVANE_DBG_NO_SAFE_DIVISIONS=1"
                 "CORVANE_DBG_NO_COLD_PATHS=1"
                 "CORVANE_DBG_NO_COLD_COUNT=1"
                 "CORVANE_DBG_NO_WHOLE_STORE_CONSTANTS=1"
                 "CORVANE_DBG_NO_WINDOW_INDEX=1"
                 "CORVANE_DBG_NO_WORD_MOVE_LOOKAHEAD=1"
                 "CORVANE_DBG_NO_BRANCH_SUPERBLOCKS=1"
                 "CORVANE_DBG_NO_FUSED_DIVISIONS=1"
                 "CORVANE_DBG_NO_LOOP_ACCESS_LIMITS=1"
                 "CORVANE_DBG_NO_KEPT_LOOP_LIMITS=1"
                 "CORVANE_DBG_NO_DOWN_LOOP_LIMITS=1"
                 "CORVANE_DBG_NO_INVARIANT_LOOP_ACCESSES=1"
                 "CORVANE_DBG_NO_ADOPTED_MASK=1"
                 "CORVANE_DBG_NO_LOOP_EXTRA_PINS=1"
                 "CORVANE_DBG_NO_STORING_BRANCH_LOOPS=1"
                 "CORVANE_DBG_NO_WORD_REGISTER_RESULTS=1"
                 "CORVANE_DBG_NO_NEAR_PENDING_STORES=1"
                 "CORVANE_DBG_NO_KEPT_DIVIDEND=1"
                 "CORVANE_DBG_NO_WORD_CHAIN_LOOKAHEAD=1"
                 "CORVANE_DBG_NO_PENDING_POINTERS=1"
                 "CORVANE_DBG_NO_WINDOW_LOAD_PIN=1"
                 "CORVANE_DBG_NO_LOOP_WINDOW_INDEX=1"
                 "CORVANE_DBG_NO_BRANCH_TRACES=1"
                 "CORVANE_DBG_NO_COLD_EXITS=1"
                 "CORVANE_DBG_NO_INNER_LOOPS=1"
                 "CORVANE_DBG_NO_BRANCHING_LOOP_LIMITS=1"
                 "CORVANE_DBG_NO_LOOP_LABEL_COUNT=1"
                 "CORVANE_DBG_NO_LOOP_VERSIONS=1"
                 "CORVANE_DBG_NO_LOOP_STORE_VERSIONS=1"
                 "CORVANE_DBG_NO_LOOP_DEFERRED_EXTENDS=1")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${settings} ${command}
                  WORKING_DIRECTORY ${workdir} INPUT_FILE /dev/null OUTPUT_VARIABLE out
                  ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 200)
  set(result "status ${status}\n${out}${err}")
  if(first STREQUAL "")
    set(first "${result}")
    string(REGEX MATCHALL "\n[^\n]* ${LAST} 0x" last "\n${out}")
    if(NOT status EQUAL 0 OR NOT last)
      file(REMOVE_RECURSE ${workdir})
      message(FATAL_ERROR "${PROGRAM}: the stops did not all happen\n${result}")
    endif()
  elseif(NOT result STREQUAL first)
    file(REMOVE_RECURSE ${workdir})
    message(FATAL_ERROR "${PROGRAM} with ${settings}:\n${result}\nwith everything on:\n${first}")
  endif()
endforeach()
file(REMOVE_RECURSE ${workdir})
