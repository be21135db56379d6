# Runs a program that waits in a loop testing one register up to an instruction limit far beyond
# what the simulator could run one iteration at a time within the test's timeout: recognised as
# a spin loop, the iterations up to the limit pass at once, and the count is exact. At both
# optimisation levels.
#   cmake -DPRODUCT=<riscvZLKsim> -DPROGRAM=<spinloop.rv64.elf> -P spin_loop.cmake
if(NOT EXISTS ${PROGRAM})
  message("SKIPPED: no program ${PROGRAM}")
  return()
endif()
foreach(level "" "--o0")
  execute_process(COMMAND ${PRODUCT} --nobanner --verbose --variant RV64GC --program ${PROGRAM}
                          --finishafter 1000000000001 ${level}
                  INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status TIMEOUT 100)
  if(NOT status EQUAL 0 OR NOT out MATCHES "Simulated instructions: 1,000,000,000,001\n")
    message(FATAL_ERROR "spin loop ${level}: status ${status}\n${out}\n${err}")
  endif()
endforeach()
