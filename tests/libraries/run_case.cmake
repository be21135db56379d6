# Runs the product once on a program and checks what it did.
#   cmake -DPRODUCT=<riscvZLKsim> -DHAVE_MODELS=<0|1> -DNM=<riscv64-unknown-elf-nm>
#         -DPROBE=<elf that exits 0> -DVARIANT=<variant> -DPROGRAM=<elf> -DOUT=<scratch dir>
#         -DARGS=<options separated by |> -DSTATUS=<exit status>
#         [-DEXPECT=<regexes separated by |>] [-DREJECT=<regexes separated by |>]
#         [-DFILE=<file the run writes, relative to OUT> -DEXPECTED=<file it must equal>]
#         -P run_case.cmake
# In ARGS, @name@ stands for the address of the program's symbol name and @OUT@ for OUT.
# A product that is missing, has no RISC-V model or cannot run a plain program fails the case.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${PRODUCT})
  message(FATAL_ERROR "the product ${PRODUCT} is not built")
endif()
if(NOT HAVE_MODELS)
  message(FATAL_ERROR "the product has no built-in RISC-V model")
endif()
execute_process(COMMAND ${PRODUCT} --variant ${VARIANT} --program ${PROBE}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the product cannot run a program (${PROBE}: status ${status})")
endif()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols)
# Replaces @OUT@ and @symbol@ in text (the address as the libraries print it: 0x, no leading
# zeros).
function(substitute var)
  set(text "${${var}}")
  string(REPLACE "@OUT@" "${OUT}" text "${text}")
  while(text MATCHES "@([A-Za-z_][A-Za-z0-9_]*)@")
    set(symbol ${CMAKE_MATCH_1})
    if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] ${symbol}\n")
      message(FATAL_ERROR "${PROGRAM} has no symbol ${symbol}")
    endif()
    string(REGEX MATCH "[1-9a-f][0-9a-f]*$|0$" address "${CMAKE_MATCH_1}")
    string(REPLACE "@${symbol}@" "0x${address}" text "${text}")
  endwhile()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
string(REPLACE "|" ";" args "${ARGS}")
substitute(args)
substitute(EXPECT)

execute_process(COMMAND ${PRODUCT} --variant ${VARIANT} --program ${PROGRAM} ${args}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status
                WORKING_DIRECTORY ${OUT} TIMEOUT 120)
set(all "${output}${errors}")
set(shown "riscvZLKsim --variant ${VARIANT} --program ${PROGRAM} ${args}\n${all}")
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\n${shown}")
endif()
if(EXPECT)
  string(REPLACE "|" ";" expect "${EXPECT}")
  foreach(re IN LISTS expect)
    if(NOT all MATCHES "${re}")
      message(FATAL_ERROR "no match for '${re}'\n${shown}")
    endif()
  endforeach()
endif()
if(REJECT)
  string(REPLACE "|" ";" reject "${REJECT}")
  foreach(re IN LISTS reject)
    if(all MATCHES "${re}")
      message(FATAL_ERROR "unexpected match for '${re}'\n${shown}")
    endif()
  endforeach()
endif()
if(FILE)
  if(NOT EXISTS ${OUT}/${FILE})
    message(FATAL_ERROR "the run wrote no ${FILE}\n${shown}")
  endif()
  file(READ ${OUT}/${FILE} got)
  file(READ ${EXPECTED} want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${FILE} differs from ${EXPECTED}:\n${got}\nexpected:\n${want}")
  endif()
elseif(EXPECTED STREQUAL "NONE")
  file(GLOB written ${OUT}/*)
  if(written)
    message(FATAL_ERROR "the run wrote ${written}, expected nothing\n${shown}")
  endif()
endif()
file(REMOVE_RECURSE ${OUT})
