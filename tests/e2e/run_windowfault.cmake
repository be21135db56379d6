# Runs windowfault (rv64): its loop reaches every record through one base register and stops at
# a store beyond the bus. With the inline check of memory windows on, off, and unoptimised, the
# run must stop at that store with its address, at the same program counter after the same
# number of instructions, with the same exit status.
#   cmake -DPRODUCT=<riscvZLKsim> -DPROGRAM=<windowfault.rv64.elf> -P run_windowfault.cmake
if(NOT EXISTS ${PROGRAM})
  message("SKIPPED: no ${PROGRAM}")
  return()
endif()
set(first "")
foreach(run "-" "CORVANE_DBG_NO_INLINE_WINDOWS=1" "--o0")
  set(command ${PRODUCT} --nobanner --verbose --variant RV64GC --program ${PROGRAM})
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
  if(status EQUAL 0 OR NOT all MATCHES "No write access at 0x100000000\n")
    message(FATAL_ERROR "${run}: status ${status}, no fault of the store beyond the bus\n${all}")
  endif()
  string(REGEX MATCH "Processor Exception \\(PC_PRX\\)[^\n]* (0x[0-9a-f]+): sw +a3,8\\(a1\\)"
         at "${all}")
  if(NOT at)
    message(FATAL_ERROR "${run}: the fault is not at the record's store\n${all}")
  endif()
  set(pc ${CMAKE_MATCH_1})
  string(REGEX MATCH "Final program counter : (0x[0-9a-f]+)" final "${all}")
  if(NOT CMAKE_MATCH_1 STREQUAL pc)
    message(FATAL_ERROR "${run}: final program counter ${CMAKE_MATCH_1}, fault at ${pc}\n${all}")
  endif()
  string(REGEX MATCH "Simulated instructions: *[0-9,]+" count "${all}")
  set(shown "${status} ${pc} ${count}")
  if(first STREQUAL "")
    set(first "${shown}")
  elseif(NOT shown STREQUAL first)
    message(FATAL_ERROR "${run}: ${shown}, the first run showed ${first}")
  endif()
endforeach()
