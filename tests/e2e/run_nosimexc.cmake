# Runs a fault program of tests/programs without simulated exceptions: its first faulting access
# stops the run. With windows, loops and their carried registers on and off, and unoptimised, the
# run must stop at the same access (its message and program counter, which is also the final
# one) after the same number of instructions, with a failure status and no internal error. EXPECT,
# when given, is a pattern the report of the faulting access must match.
#   cmake -DPRODUCT=<riscvZLKsim> -DPROGRAM=<elf> -DVARIANT=<RV64GC|RV32GC> [-DEXPECT=<regex>]
#         -P run_nosimexc.cmake
if(NOT EXISTS ${PROGRAM})
  message("SKIPPED: no ${PROGRAM}")
  return()
endif()
set(first "")
foreach(run "-" "--o0" "CORVANE_DBG_NO_INLINE_WINDOWS=1" "CORVANE_DBG_NO_WINDOW_LOOPS=1"
            "CORVANE_DBG_NO_LOOP_CARRY=1" "CORVANE_DBG_NO_LOOPS=1" "CORVANE_DBG_NO_SUPERBLOCKS=1"
            "CORVANE_DBG_NO_BRANCHING_LOOP_LIMITS=1" "CORVANE_DBG_NO_LOOP_LABEL_COUNT=1")
  set(command ${PRODUCT} --nobanner --verbose --variant ${VARIANT} --program ${PROGRAM})
  set(environment "")
  if(run STREQUAL "--o0")
    list(APPEND command --o0)
  elseif(NOT run STREQUAL "-")
    set(environment ${run})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${command}
                  INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status TIMEOUT 120)
  set(all "${out}${err}")
  if(status EQUAL 0 OR all MATCHES "Internal Abort|Abort reached")
    message(FATAL_ERROR "${run}: status ${status}\n${all}")
  endif()
  string(REGEX MATCH "Processor Exception \\(PC_PRX\\)[^\n]*\nProcessor Exception \\(PC_[A-Z]+\\)[^\n]*"
         fault "${all}")
  if(NOT fault)
    message(FATAL_ERROR "${run}: no report of the faulting access\n${all}")
  endif()
  if(DEFINED EXPECT AND NOT fault MATCHES "${EXPECT}")
    message(FATAL_ERROR "${run}: the fault is not the one expected (${EXPECT})\n${all}")
  endif()
  string(REGEX MATCH "\\(PC_PRX\\)[^\n]* (0x[0-9a-f]+):" at "${fault}")
  set(pc ${CMAKE_MATCH_1})
  string(REGEX MATCH "Final program counter : (0x[0-9a-f]+)" final "${all}")
  if(NOT CMAKE_MATCH_1 STREQUAL pc)
    message(FATAL_ERROR "${run}: final program counter ${CMAKE_MATCH_1}, fault at ${pc}\n${all}")
  endif()
  string(REGEX MATCH "Simulated instructions: *[0-9,]+" count "${all}")
  set(shown "${status}\n${fault}\n${final}\n${count}")
  if(first STREQUAL "")
    set(first "${shown}")
  elseif(NOT shown STREQUAL first)
    message(FATAL_ERROR "${run}:\n${shown}\nthe first run showed:\n${first}")
  endif()
endforeach()
