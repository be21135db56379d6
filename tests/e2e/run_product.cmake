# Runs one RISC-V program on the product and checks what a user sees: the exit status (0, or 1
# with pk's message naming the program's status), the program's output (the expected file, or
# the output of the reference runner, qemu's user mode), with optimisation (LEVEL 2) or without.
# The level-0 test also runs the program at levels 0 and 2 and at level 2 without memory windows:
# all three must print the same and report the same number of simulated instructions.
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<v> -DOPTIONS=<a|b> -DLEVEL=<0|2> -DPROGRAM=<elf>
#         -DEXPECTED=<file or -> -DSTATUS=<n> -DARGS=<a|b> -DENV=<V=x|...> -DREFERENCE=<runner>
#         -DKNOWN_FAULT=<text> [-DINPUT=<file>] -P run_product.cmake
# Standard input is the INPUT file, or empty; the reference runner gets the same.
# A failure of a test with KNOWN_FAULT (an engine fault already reported) is reported as
# skipped, naming the fault.
function(fail text)
  if(KNOWN_FAULT)
    message("SKIPPED: known engine fault: ${KNOWN_FAULT}\n${text}")
    return()
  endif()
  message(FATAL_ERROR "${text}")
endfunction()
string(REPLACE "|" ";" options "${OPTIONS}")
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" env "${ENV}")
set(command ${PRODUCT} --nobanner --variant ${VARIANT} ${options} --program ${PROGRAM})
if(LEVEL STREQUAL "0")
  list(APPEND command --o0)
endif()
if(args)
  list(APPEND command --argv ${args})
endif()
foreach(e IN LISTS env)
  list(APPEND command --envp ${e})
endforeach()

string(RANDOM LENGTH 12 tag)
set(workdir "$ENV{TMPDIR}")
if(NOT workdir)
  set(workdir /tmp)
endif()
set(workdir "${workdir}/zlk_e2e_${tag}")
file(MAKE_DIRECTORY ${workdir})
if(NOT INPUT)
  set(INPUT /dev/null)
endif()
execute_process(COMMAND ${command} WORKING_DIRECTORY ${workdir} INPUT_FILE ${INPUT}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 150)
if(REFERENCE)
  execute_process(COMMAND env -i ${REFERENCE} ${PROGRAM} WORKING_DIRECTORY ${workdir}
                  INPUT_FILE ${INPUT}
                  OUTPUT_VARIABLE reference RESULT_VARIABLE referenceStatus TIMEOUT 100)
endif()
if(LEVEL STREQUAL "0")
  set(counted ${PRODUCT} --nobanner --variant ${VARIANT} ${options} --program ${PROGRAM} --verbose)
  if(args)
    list(APPEND counted --argv ${args})
  endif()
  foreach(e IN LISTS env)
    list(APPEND counted --envp ${e})
  endforeach()
  # Level 0, level 2, level 2 without memory windows and with windows but no pending accesses.
  set(runs "--o0|CORVANE_DBG_OPT_WINDOW=2" "--verbose|CORVANE_DBG_OPT_WINDOW=2"
           "--verbose|CORVANE_DBG_OPT_WINDOW=0" "--verbose|CORVANE_DBG_OPT_WINDOW=1")
  set(first "")
  foreach(run IN LISTS runs)
    string(REPLACE "|" ";" run "${run}")
    list(GET run 0 flag)
    list(GET run 1 setting)
    execute_process(COMMAND env ${setting} ${counted} ${flag} WORKING_DIRECTORY ${workdir}
                    INPUT_FILE ${INPUT} OUTPUT_VARIABLE runOutput ERROR_VARIABLE runErrors
                    TIMEOUT 150)
    string(REGEX MATCH "Simulated instructions: *[0-9,]+" count "${runOutput}${runErrors}")
    string(REGEX REPLACE "\n(Info|Warning|Error)[^\n]*" "" runProgram "\n${runOutput}")
    if(NOT count)
      file(REMOVE_RECURSE ${workdir})
      fail("${PROGRAM}: no instruction count with ${flag} ${setting}\n${runOutput}${runErrors}")
      return()
    endif()
    if(NOT first)
      set(first "${flag} ${setting}")
      set(firstCount "${count}")
      set(firstProgram "${runProgram}")
    elseif(NOT count STREQUAL firstCount OR NOT runProgram STREQUAL firstProgram)
      file(REMOVE_RECURSE ${workdir})
      fail("${PROGRAM}: '${first}' and '${flag} ${setting}' differ: '${firstCount}' and "
           "'${count}'\n${firstProgram}\n---\n${runProgram}")
      return()
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${workdir})

# An engine part that is not built ends the run with "Abort reached": a failure here.
string(REGEX MATCH "Abort reached\\. [^\n]*" missing "${output}${errors}")
if(missing)
  fail("${PROGRAM}: ${missing}\n${output}${errors}")
  return()
endif()

set(all "${output}${errors}")
if(STATUS STREQUAL "0")
  if(NOT status EQUAL 0)
    fail("${PROGRAM}: exit status ${status}, expected 0\n${all}")
    return()
  endif()
else()
  if(NOT status EQUAL 1 OR NOT all MATCHES "Program exited with status ${STATUS}\n")
    fail("${PROGRAM}: expected status 1 naming the program's ${STATUS}, got ${status}\n${all}")
    return()
  endif()
endif()

# The program's own output: the simulator's messages are the lines that start with a severity.
string(REGEX REPLACE "\n(Info|Warning|Error) \\([A-Z0-9_]+\\)[^\n]*" "" program "\n${output}")
string(REGEX REPLACE "^\n" "" program "${program}")
if(NOT EXPECTED STREQUAL "-")
  file(READ ${EXPECTED} expected)
  if(NOT program STREQUAL expected)
    fail("${PROGRAM}: output differs\nexpected:\n${expected}\ngot:\n${output}")
    return()
  endif()
endif()
if(REFERENCE)
  if(NOT referenceStatus EQUAL 0 OR NOT program STREQUAL reference)
    fail("${PROGRAM}: differs from ${REFERENCE} (status ${referenceStatus})\n"
         "reference:\n${reference}\nproduct:\n${output}")
  endif()
endif()
