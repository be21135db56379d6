# Runs a program with --verbose --verbosedict: the processor's statistics hold its dictionary's
# translation statistics and the memory statistics of its domain, and the run ends with status 0.
#   cmake -DPRODUCT=<riscvZLKsim> -DPROGRAM=<elf> -P run_dictstats.cmake
execute_process(COMMAND ${PRODUCT} --nobanner --variant RV64GC --program ${PROGRAM} --verbose
                        --verbosedict
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT status EQUAL 0 OR all MATCHES "Abort reached")
  message(FATAL_ERROR "status ${status}, expected 0:\n${all}")
endif()
set(expected
  "CPU 'riscvZLKsim/cpu' STATISTICS"
  "Simulated instructions: [0-9,]+"
  "DICTIONARY '[^']+' STATISTICS"
  "Simulated code size     : [1-9][0-9,]* bytes"
  "Native code size        : [1-9][0-9,]* bytes"
  "Active code blocks      : [1-9]"
  "MEMORY STATISTICS"
  "Static mapped memory    : [0-9,]+ bytes"
  "Dynamic mapped memory   : [0-9,]+ bytes"
  "Master regions \\(by size\\)"
  "Memory model efficiency")
set(rest "${all}")
foreach(line IN LISTS expected)
  string(REGEX MATCH "${line}.*" after "${rest}")
  if(NOT after)
    message(FATAL_ERROR "'${line}' missing or out of order:\n${all}")
  endif()
  set(rest "${after}")
endforeach()
# Without --verbosedict there is no dictionary report.
execute_process(COMMAND ${PRODUCT} --nobanner --variant RV64GC --program ${PROGRAM} --verbose
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR "${out}${err}" MATCHES "DICTIONARY|MEMORY STATISTICS")
  message(FATAL_ERROR "status ${status}, or a dictionary report without --verbosedict:\n${out}${err}")
endif()
