# Runs the product with --showvariants and no program: it lists the variants, reports no
# error and ends with status 0.
execute_process(COMMAND ${PRODUCT} --showvariants
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "status ${status}, expected 0:\n${all}")
endif()
if(all MATCHES "(Error|Fatal) \\(")
  message(FATAL_ERROR "an error was reported:\n${all}")
endif()
if(NOT all MATCHES "RV64GC" OR NOT all MATCHES "RV32I")
  message(FATAL_ERROR "the variants are not listed:\n${all}")
endif()
