# The register trace shows fflags change at the FP instruction that raised the flags, in the
# middle of a run whose flags accrue in the host (fp_pending.S), at levels 2 and 0.
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<v> -DPROGRAM=<fp_pending elf> -P fp_pending_trace.cmake
foreach(level 2 0)
  set(command ${PRODUCT} --nobanner --variant ${VARIANT} --program ${PROGRAM} --trace
              --tracechange --tracecount 80)
  if(level STREQUAL "0")
    list(APPEND command --o0)
  endif()
  execute_process(COMMAND ${command} OUTPUT_VARIABLE output ERROR_VARIABLE errors
                  INPUT_FILE /dev/null TIMEOUT 120)
  # Inexact from the division, then overflow from the multiplication in the next block (after
  # the change of the result register).
  set(changes "(Info +f[as][0-9]+ [0-9a-f]+ -> [0-9a-f]+\n)?")
  foreach(want "\\(test_2\\+6\\): fdiv\\.s +fa2,fa0,fa1\n${changes}Info +fflags 00000000 -> 00000001\n"
               "\\(test_4\\+[0-9a-f]+\\): fmul\\.d +fs1,fs0,fs0\n${changes}Info +fflags 00000001 -> 00000005\n")
    if(NOT output MATCHES "${want}")
      message(FATAL_ERROR "level ${level}: no match for ${want} in\n${output}${errors}")
    endif()
  endforeach()
endforeach()
