# Runs the RISC-V model's address translation on the product and checks what the user sees:
# sv_tvec, whose supervisor trap vector lies on an unmapped page, passes without reporting a
# missing handler (the vector's page fault is taken and handled, some of them by mapping the
# page on demand); sv_tvec_loop, whose vector's fault comes back to the same vector, ends at once
# with the error that says so; and the code of supervisor and user pages is translated at its
# physical addresses, in the physical dictionaries that --verbosedict reports.
#   cmake -DPRODUCT=<riscvZLKsim> -DPROGRAMS=<dir> -P run_vm.cmake
set(options --nobanner --override riscvZLKsim/cpu/simulateexceptions=T)
foreach(run "rv64|RV64GC" "rv32|RV32GC" "rv64|RV64GC|--o0")
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 arch)
  list(GET run 1 variant)
  set(level "")
  list(LENGTH run fields)
  if(fields GREATER 2)
    list(GET run 2 level)
  endif()
  execute_process(COMMAND ${PRODUCT} ${options} --variant ${variant} ${level}
                          --program ${PROGRAMS}/sv_tvec.${arch}.elf
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "sv_tvec.${arch} ${level}: status ${status}\n${output}${errors}")
  endif()
  if("${output}${errors}" MATCHES "RISCV_NTH")
    message(FATAL_ERROR "sv_tvec.${arch} ${level}: a handler reported missing\n${output}${errors}")
  endif()
endforeach()

execute_process(COMMAND ${PRODUCT} ${options} --variant RV64GC
                        --program ${PROGRAMS}/sv_tvec_loop.rv64.elf
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
set(all "${output}${errors}")
if(status EQUAL 0)
  message(FATAL_ERROR "sv_tvec_loop: status 0\n${all}")
endif()
string(FIND "${all}" "Error (RISCV_NTH) Processor 'riscvZLKsim/cpu' 0x40004000: InstructionPageFault" at)
string(FIND "${all}" "the handler traps itself: the run stops" stops)
if(at EQUAL -1 OR stops EQUAL -1)
  message(FATAL_ERROR "sv_tvec_loop: no report of the looping vector\n${all}")
endif()
# The first trap, whose vector faults into the fault handled there, is not reported.
string(FIND "${all}" "Warning (RISCV_NTH)" warned)
if(NOT warned EQUAL -1)
  message(FATAL_ERROR "sv_tvec_loop: the first trap reported a missing handler\n${all}")
endif()

execute_process(COMMAND ${PRODUCT} ${options} --variant RV64GC --verbosedict
                        --program ${PROGRAMS}/sv_paging.rv64.elf
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
set(all "${output}${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "sv_paging: status ${status}\n${all}")
endif()
# A fence may eject the blocks before the end: blocks still there or ejected ones both show code
# translated in the physical dictionary.
foreach(mode SUPERVISOR USER)
  string(FIND "${all}" "DICTIONARY '${mode}' STATISTICS (PHYSICAL MODE)" at)
  set(physical "")
  if(NOT at EQUAL -1)
    string(SUBSTRING "${all}" ${at} -1 section)
    string(FIND "${section}" "MEMORY STATISTICS" end)
    string(SUBSTRING "${section}" 0 ${end} section)
    string(REGEX MATCH "(Simulated code size|mmu remap|dictionary flush|privilege change) *: [1-9]"
           physical "${section}")
  endif()
  if(NOT physical)
    message(FATAL_ERROR "sv_paging: no ${mode} code translated at physical addresses\n${all}")
  endif()
endforeach()
