# Runs one RISC-V program on the product with the run-time caches and speed-ups (the indirect-jump
# cache and its probe in the indirect-jump stubs, the quick region table of the memory lookup, the
# inline memory path of translated code and its site ranges, blocks continued through direct jumps,
# the loops inside the host code of self-looping blocks with the registers they carry dirty and the
# block-mask tests they leave out and the host register they count in, the integer peepholes, the
# wide windows that first accesses map and the huge pages behind them, the inline check of memory
# windows, blocks continued through conditional branches into loops of several blocks), without any
# of them, and without each alone (the first two loop savings together), and
# checks that the runs agree in everything they show: exit status, the
# program's output, the final program counter and the simulated instruction count.
# With LEVEL 0 the runs are unoptimised (--o0) and only the runs without the inline memory path,
# without its site ranges, without the continued blocks (through jumps, and through branches) and
# without the loop savings (the count register alone) are compared.
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<v> -DOPTIONS=<a|b> -DPROGRAM=<elf> -DARGS=<a|b>
#         -DENV=<V=x|...> [-DINPUT=<file>] [-DLEVEL=0] -P run_caches.cmake
string(REPLACE "|" ";" options "${OPTIONS}")
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" env "${ENV}")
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
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} ${command} WORKING_DIRECTORY ${workdir}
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
run(nobranchsuper CORVANE_DBG_NO_BRANCH_SUPERBLOCKS=1)
set(others noinline notags nosuper loopsaving fewerpins memcount)
list(APPEND others nobranchsuper)
if(NOT LEVEL STREQUAL "0")
  run(off CORVANE_DBG_NO_JUMP_CACHE=1 CORVANE_DBG_NO_QUICK_REGIONS=1 CORVANE_DBG_NO_INLINE_MEMORY=1
      CORVANE_DBG_NO_MEMORY_TAGS=1 CORVANE_DBG_NO_SUPERBLOCKS=1 CORVANE_DBG_NO_LOOPS=1
      CORVANE_DBG_NO_LOOP_CARRY=1 CORVANE_DBG_LOOP_MASK_ALWAYS=1 CORVANE_DBG_NO_PEEPHOLES=1
      CORVANE_DBG_NO_STUB_JUMP_CACHE=1 CORVANE_DBG_NO_WIDE_DEMAND_MAP=1 CORVANE_DBG_NO_HUGE_PAGES=1
      CORVANE_DBG_LOOP_FEWER_PINS=1 CORVANE_DBG_NO_INLINE_WINDOWS=1
      CORVANE_DBG_NO_INLINE_PENDING=1 CORVANE_DBG_NO_WORD_LOOKAHEAD=1 CORVANE_DBG_NO_LOOP_COUNT_REG=1
      CORVANE_DBG_NO_WINDOW_LOOPS=1
      CORVANE_DBG_NO_BRANCH_SUPERBLOCKS=1)
  run(noquick CORVANE_DBG_NO_QUICK_REGIONS=1)
  run(noloops CORVANE_DBG_NO_LOOPS=1)
  run(narrow CORVANE_DBG_NO_WIDE_DEMAND_MAP=1)
  run(nostubprobe CORVANE_DBG_NO_STUB_JUMP_CACHE=1)
  run(nowindows CORVANE_DBG_NO_INLINE_WINDOWS=1)
  run(nopending CORVANE_DBG_NO_INLINE_PENDING=1)
  run(nowindowloops CORVANE_DBG_NO_WINDOW_LOOPS=1)
  list(APPEND others off noquick noloops narrow nostubprobe nowindows nopending nowindowloops)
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
