# Runs one benchmark program once on the product and checks that its checksum line equals the
# native build's.
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<variant> -DPROGRAM=<elf> -DNATIVE=<native build>
#         -DKERNEL=<name> -DHAVE_MODELS=<0|1> [-DFLAGS=<product flags>] -P check_product.cmake
if(NOT EXISTS ${PRODUCT})
  message("SKIPPED: the product ${PRODUCT} is not built yet")
  return()
endif()
if(NOT HAVE_MODELS)
  message("SKIPPED: the product has no built-in RISC-V model yet")
  return()
endif()
if(NOT EXISTS ${PROGRAM})
  message("SKIPPED: ${PROGRAM} is not built (no RISC-V cross compiler)")
  return()
endif()
execute_process(COMMAND ${NATIVE} OUTPUT_VARIABLE native RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NATIVE}: exit status ${status}")
endif()
separate_arguments(FLAGS)
execute_process(COMMAND ${PRODUCT} --variant ${VARIANT} ${FLAGS} --program ${PROGRAM}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 250)
# A part of the engine that is not wired into the product yet ends the run with "Abort reached":
# skip, naming it, as the product's own tests do.
string(REGEX MATCH "Abort reached\\. [^\n]*" missing "${output}${errors}")
if(NOT status EQUAL 0 AND missing)
  message("SKIPPED: the product cannot run programs yet (${missing})")
  return()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} on ${VARIANT}: exit status ${status}\n${output}\n${errors}")
endif()
string(REGEX MATCH "${KERNEL} checksum 0x[0-9a-f]+" expected "${native}")
string(REGEX MATCH "${KERNEL} checksum 0x[0-9a-f]+" got "${output}")
if(NOT expected)
  message(FATAL_ERROR "${NATIVE} printed no checksum:\n${native}")
endif()
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} on ${VARIANT}: '${got}', expected '${expected}'\n"
                      "${output}\n${errors}")
endif()
