# Floating-point programs on the product with the native FP forms, with each host-feature
# override that takes them away and with the flags of a block's FP work read at its end: every
# run must print the same output and exit with the same status as qemu's user mode (or, without
# qemu, as the default run).
#
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<RV64GC|RV32GC> -DPROGRAM=<elf> [-DREFERENCE=<qemu>]
#         -P fp_product_paths.cmake
cmake_minimum_required(VERSION 3.20)

set(workdir "$ENV{TMPDIR}")
if(NOT workdir)
  set(workdir /tmp)
endif()
string(RANDOM LENGTH 12 tag)
set(workdir "${workdir}/zlk_fp_paths_${tag}")
file(MAKE_DIRECTORY ${workdir})

# The program's own output: the product's Info and Warning lines are not the program's.
function(run_product out status settings level)
  set(command ${PRODUCT} --nobanner --variant ${VARIANT} --program ${PROGRAM})
  if(level STREQUAL "0")
    list(APPEND command --o0)
  endif()
  execute_process(COMMAND env ${settings} ${command} WORKING_DIRECTORY ${workdir}
                  INPUT_FILE /dev/null OUTPUT_VARIABLE output ERROR_VARIABLE errors
                  RESULT_VARIABLE result TIMEOUT 200)
  string(REGEX REPLACE "\n(Info|Warning)[^\n]*" "" output "\n${output}")
  set(${out} "${output}" PARENT_SCOPE)
  set(${status} "${result}" PARENT_SCOPE)
  if(errors MATCHES "Abort reached|Assertion failure")
    file(REMOVE_RECURSE ${workdir})
    message(FATAL_ERROR "${PROGRAM} with ${settings} at level ${level}:\n${errors}")
  endif()
endfunction()

if(REFERENCE)
  execute_process(COMMAND env -i ${REFERENCE} ${PROGRAM} WORKING_DIRECTORY ${workdir}
                  INPUT_FILE /dev/null OUTPUT_VARIABLE want RESULT_VARIABLE wantStatus
                  TIMEOUT 100)
  set(want "\n${want}")
else()
  run_product(want wantStatus "ZLK_FP_PATHS=default" 2)
endif()

set(settings "ZLK_FP_PATHS=default" "CORVANE_DBG_FP_EMULATE=1" "CORVANE_ENABLE_FMA=0"
             "CORVANE_DBG_NO_AVX=1" "CORVANE_DBG_NO_SSE4_1=1" "CORVANE_DBG_NO_FP_PENDING_BLOCKS=1")
foreach(setting IN LISTS settings)
  foreach(level 2 0)
    run_product(got gotStatus "${setting}" ${level})
    if(NOT gotStatus STREQUAL wantStatus OR NOT got STREQUAL want)
      file(REMOVE_RECURSE ${workdir})
      message(FATAL_ERROR "${PROGRAM} with ${setting} at level ${level}: status ${gotStatus}, "
                          "output\n${got}\nexpected status ${wantStatus}, output\n${want}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${workdir})
