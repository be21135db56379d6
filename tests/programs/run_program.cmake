# Runs one RISC-V program under a runner (qemu's user mode) and checks its exit status and,
# when an expected-output file is given, its standard output.
#   cmake -DRUNNER=<qemu> -DPROGRAM=<elf> -DEXPECTED=<file or -> -DSTATUS=<n>
#         -DARGS=<a|b|c> -DENV=<VAR=value|...> [-DINPUT=<file>] -P run_program.cmake
# Standard input is the INPUT file, or empty.
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" env "${ENV}")
# The program runs in a directory of its own (it may create files), and only the variables the
# test names reach it.
string(RANDOM LENGTH 12 tag)
set(workdir "$ENV{TMPDIR}")
if(NOT workdir)
  set(workdir /tmp)
endif()
set(workdir "${workdir}/zlk_program_${tag}")
file(MAKE_DIRECTORY ${workdir})
if(NOT INPUT)
  set(INPUT /dev/null)
endif()
execute_process(COMMAND env -i ${env} ${RUNNER} ${PROGRAM} ${args}
                WORKING_DIRECTORY ${workdir} INPUT_FILE ${INPUT}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 100)
file(REMOVE_RECURSE ${workdir})
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "${PROGRAM}: exit status ${status}, expected ${STATUS}\n"
                      "output:\n${output}\nerrors:\n${errors}")
endif()
if(NOT EXPECTED STREQUAL "-")
  file(READ ${EXPECTED} expected)
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "${PROGRAM}: output differs\nexpected:\n${expected}\ngot:\n${output}")
  endif()
endif()
