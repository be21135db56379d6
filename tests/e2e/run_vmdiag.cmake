# The memory model's diagnostics and the save/restore test modes on sv_paging, whose user data
# page UDATA_VA (0x40001000) maps userData1 and later userData2, in address space 1.
#   trace:    CORVANE_DBG_TRACE_MEM=2 over UDATA_VA: the trace gives each access's physical
#             address, never the virtual one as physical;
#   regions:  CORVANE_DBG_MEM_REGIONS=0x18: the domain dump after each change includes the
#             pages mapped into the virtual domains, and the alias check passes;
#   testmode: CORVANE_DBG_SAVE_RESTORE_MODE=TESTMODE: the program passes while it is saved and
#             restored again and again.
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<v> -DPROGRAM=<sv_paging elf> -DNM=<nm>
#         -DMODE=<trace|regions|testmode> [-DTESTMODE=<n>] -P run_vmdiag.cmake
set(command ${PRODUCT} --nobanner --variant ${VARIANT} --program ${PROGRAM}
    --override riscvZLKsim/cpu/simulateexceptions=T)
if(MODE STREQUAL "trace")
  set(environment CORVANE_DBG_TRACE_MEM=2 CORVANE_DBG_TRACE_MEM_ADDR=0x40001000
      CORVANE_DBG_TRACE_MEM_SIZE=16)
elseif(MODE STREQUAL "regions")
  set(environment CORVANE_DBG_MEM_REGIONS=0x18)
else()
  set(environment CORVANE_DBG_SAVE_RESTORE_MODE=${TESTMODE})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${command}
                INPUT_FILE /dev/null OUTPUT_VARIABLE output ERROR_VARIABLE errors
                RESULT_VARIABLE status TIMEOUT 120)
set(all "${output}${errors}")
if(NOT status EQUAL 0 OR all MATCHES "Assertion|Abort|(Error|Fatal) \\(")
  message(FATAL_ERROR "${environment}: status ${status}\n${all}")
endif()

execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols)
foreach(n 1 2)
  string(REGEX MATCH "([0-9a-f]+) [a-zA-Z] userData${n}\n" found "${symbols}")
  string(REGEX REPLACE "^0+" "" pa${n} "${CMAKE_MATCH_1}")
endforeach()
if(VARIANT MATCHES "^RV64")
  set(bytes 8)
else()
  set(bytes 4)
endif()

if(MODE STREQUAL "trace")
  # Reads of the user, and the supervisor's store of the word after the first (with SUM).
  math(EXPR stored "0x${pa1} + ${bytes}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR storedVA "0x40001000 + ${bytes}" OUTPUT_FORMAT HEXADECIMAL)
  foreach(expect
          "Info read ${bytes} bytes at PA=0x${pa1} VA=0x40001000 in domain 'riscvZLKsim/cpu/user data'"
          "Info write ${bytes} bytes at PA=${stored} VA=${storedVA} in domain 'riscvZLKsim/cpu/supervisor data'"
          "Info read ${bytes} bytes at PA=0x${pa2} VA=0x40001000 in domain 'riscvZLKsim/cpu/user data'")
    if(NOT all MATCHES "${expect}")
      message(FATAL_ERROR "no line matching '${expect}'\n${all}")
    endif()
  endforeach()
  if(all MATCHES "PA=0x4000100. VA=0x4000100")
    message(FATAL_ERROR "a virtual address traced as physical\n${all}")
  endif()
elseif(MODE STREQUAL "regions")
  set(expect "DOMAIN riscvZLKsim/cpu/user data REGIONS:\n *1: +0x0*40001000:0x0*40001fff [^\n]*"
             "\\(master riscvZLKsim/bus1,0x0*${pa1}:[^ ]* ASID=0x00000001")
  string(CONCAT expect ${expect})
  if(NOT all MATCHES "${expect}")
    message(FATAL_ERROR "no dump of the user data page mapped\n${all}")
  endif()
endif()
