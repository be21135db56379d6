# Runs a user program under the small supervisor of tests/programs/kernel on the product and
# checks what the run prints: the user program's output and the supervisor's last line, naming
# the user's exit status; the exit library finishing the run at terminate(); status 0 and no
# error. The expected output is a file, or (EXPECTED "qemu") what qemu's user mode prints running
# the user program on its own, followed by the supervisor's line with qemu's exit status.
# With SAVE, the state is also saved at a third and at two thirds of the run, and a run restored
# from each must print the rest of the output and end at the same instruction count.
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<v> -DIMAGE=<supervisor elf> -DUSER=<user elf>
#         -DEXPECTED=<file or qemu> -DREFERENCE=<qemu> [-DLEVEL=0] [-DOPTIONS=<a|b>] [-DSAVE=1]
#         [-DHOSTENV=<VAR=value>] -P run_kernel.cmake
string(REPLACE "|" ";" options "${OPTIONS}")
set(command ${PRODUCT} --nobanner --variant ${VARIANT} --program ${IMAGE} --customcontrol
    --finishonterminate --override riscvZLKsim/cpu/defaultsemihost=F
    --override riscvZLKsim/cpu/simulateexceptions=T ${options})
if(LEVEL STREQUAL "0")
  list(APPEND command --o0)
endif()

string(RANDOM LENGTH 12 tag)
set(workdir "$ENV{TMPDIR}")
if(NOT workdir)
  set(workdir /tmp)
endif()
set(workdir "${workdir}/zlk_kernel_${tag}")
file(MAKE_DIRECTORY ${workdir})

# The user program's lines of an output: the simulator's messages start with a severity.
function(programLines text out)
  string(REGEX REPLACE "\n(Info|Warning|Error|Fatal)[^\n]*" "" lines "\n${text}")
  string(REGEX REPLACE "^\n" "" lines "${lines}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(fail text)
  file(REMOVE_RECURSE ${workdir})
  message(FATAL_ERROR "${IMAGE}: ${text}")
endfunction()

# Runs the product with more arguments; checks that the run ended at terminate() with status 0.
function(runChecked more out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${HOSTENV} ${command} ${more}
                  WORKING_DIRECTORY ${workdir}
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 150)
  set(all "${output}${errors}")
  if(NOT status EQUAL 0 OR all MATCHES "(Error|Fatal) \\(" OR all MATCHES "Abort reached"
     OR NOT all MATCHES "Info \\(EXIT_AT\\) Finishing at terminate\\(\\)")
    fail("run ${more} ended with status ${status}\n${all}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

if(EXPECTED STREQUAL "qemu")
  execute_process(COMMAND env -i ${REFERENCE} ${USER} WORKING_DIRECTORY ${workdir}
                  INPUT_FILE /dev/null OUTPUT_VARIABLE reference RESULT_VARIABLE referenceStatus
                  TIMEOUT 100)
  if(NOT referenceStatus MATCHES "^[0-9]+$")
    fail("${REFERENCE} ${USER}: ${referenceStatus}")
  endif()
  set(expected "${reference}kernel: user exited with status ${referenceStatus}\n")
else()
  file(READ ${EXPECTED} expected)
endif()

runChecked("--verbose" output)
programLines("${output}" program)
if(NOT program STREQUAL expected)
  fail("output differs\nexpected:\n${expected}\ngot:\n${output}")
endif()

if(SAVE)
  string(REGEX MATCH "Simulated instructions: *[0-9,]+" count "${output}")
  string(REGEX REPLACE "[^0-9]" "" total "${count}")
  foreach(third 1 2)
    math(EXPR at "${total} * ${third} / 3")
    set(state ${workdir}/state${third}.txt)
    runChecked("--savestate;${state};--saveafter;${at}" saved)
    string(FIND "${saved}" "(FP_SSD)" savedAt)
    if(savedAt EQUAL -1)
      fail("no state saved after ${at} instructions\n${saved}")
    endif()
    # The message follows whatever the program printed last, a part of a line perhaps.
    string(SUBSTRING "${saved}" 0 ${savedAt} before)
    string(REGEX REPLACE "Info $" "" before "${before}")
    programLines("${before}" before)
    runChecked("--restorestate;${state};--verbose" restored)
    programLines("${restored}" after)
    string(REGEX MATCH "Simulated instructions: *[0-9,]+" restoredCount "${restored}")
    if(NOT "${before}${after}" STREQUAL expected OR NOT restoredCount STREQUAL count)
      fail("saved after ${at} of ${total} instructions, the restored run differs:\n"
           "before the save:\n${before}\nafter the restore:\n${after}\n"
           "counts: '${count}', '${restoredCount}'\nexpected:\n${expected}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${workdir})
