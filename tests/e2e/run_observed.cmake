# Runs one RISC-V program on the product plainly, then with the trace, watch, profile and
# statistics flags, then saved at a third of its run and restored, saved again at two thirds by
# the restored run and restored once more. Every run must end as the plain run does: the same
# exit status, the same output of the program (from the save point on after a restore) and the
# same number of simulated instructions; what the flags write themselves (traces in files, the
# reports at the end) is left out.
#   cmake -DPRODUCT=<riscvZLKsim> -DVARIANT=<v> -DOPTIONS=<a|b> -DPROGRAM=<elf> -DARGS=<a|b>
#         -DENV=<V=x|...> [-DINPUT=<file>] [-DRESTORE=OFF|STOP] -P run_observed.cmake
# A run traces at most a window of instructions in the middle of the program (the whole program
# when it is short), so that long programs stay quick: register watching costs a call at every
# instruction. RESTORE=OFF leaves out the save and restore; STOP ends the saving runs where they
# save (see below).
string(REPLACE "|" ";" options "${OPTIONS}")
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" env "${ENV}")
set(base ${PRODUCT} --nobanner --variant ${VARIANT} ${options} --program ${PROGRAM} --verbose)
if(args)
  list(APPEND base --argv ${args})
endif()
foreach(e IN LISTS env)
  list(APPEND base --envp ${e})
endforeach()
if(NOT INPUT)
  set(INPUT /dev/null)
endif()
get_filename_component(name ${PROGRAM} NAME)

string(RANDOM LENGTH 12 tag)
set(workdir "$ENV{TMPDIR}")
if(NOT workdir)
  set(workdir /tmp)
endif()
set(workdir "${workdir}/zlk_observed_${tag}")
file(MAKE_DIRECTORY ${workdir})

function(fail text)
  file(REMOVE_RECURSE ${workdir})
  message(FATAL_ERROR "${name}: ${text}")
endfunction()

# The program's output in the standard output of a run: the lines that are not the simulator's
# messages, up to the reports of the profiler and the memory statistics at the end.
function(programOf var output)
  foreach(report "\n-+\nPROFILE REPORT\n" "\nMemory Usage\n=")
    string(REGEX MATCH "${report}" found "${output}")
    if(found)
      string(FIND "${output}" "${found}" at)
      string(SUBSTRING "${output}" 0 ${at} output)
    endif()
  endforeach()
  # A save is reported wherever the program's output stands, possibly inside a line.
  string(REGEX REPLACE "Info \\(FP_SSD\\)[^\n]*\n" "" program "${output}")
  string(REGEX REPLACE "\n(Info|Warning|Error|Fatal)[^\n]*" "" program "\n${program}")
  string(REGEX REPLACE "^\n" "" program "${program}")
  set(${var} "${program}" PARENT_SCOPE)
endfunction()

# Runs the product with the extra arguments; sets <prefix>_status, <prefix>_all (standard output
# and error), <prefix>_program (the program's output) and <prefix>_count (the simulated
# instructions).
function(run prefix)
  execute_process(COMMAND ${base} ${ARGN} WORKING_DIRECTORY ${workdir} INPUT_FILE ${INPUT}
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status
                  TIMEOUT 150)
  set(all "${output}${errors}")
  programOf(program "${output}")
  string(REGEX MATCH "Simulated instructions: *[0-9,]+" count "${all}")
  string(REGEX REPLACE "[^0-9]" "" count "${count}")
  foreach(broken "Internal Abort" "Abort reached" "Assertion failure")
    if(all MATCHES "${broken}")
      fail("${broken} with ${ARGN}\n${all}")
    endif()
  endforeach()
  set(${prefix}_status "${status}" PARENT_SCOPE)
  set(${prefix}_all "${all}" PARENT_SCOPE)
  set(${prefix}_program "${program}" PARENT_SCOPE)
  set(${prefix}_count "${count}" PARENT_SCOPE)
endfunction()

run(plain)
if(NOT plain_count)
  fail("no instruction count\n${plain_all}")
endif()

# The run must end as the plain one did.
function(expectPlain prefix what)
  if(NOT "${${prefix}_status}" STREQUAL "${plain_status}")
    fail("${what}: exit status ${${prefix}_status}, plainly ${plain_status}\n${${prefix}_all}")
  endif()
  if(NOT "${${prefix}_program}" STREQUAL "${plain_program}")
    set(text "plainly:\n${plain_program}\nwith it:\n${${prefix}_all}")
    fail("${what}: the program's output differs\n${text}")
  endif()
  if(NOT "${${prefix}_count}" STREQUAL "${plain_count}")
    fail("${what}: ${${prefix}_count} instructions, plainly ${plain_count}\n${${prefix}_all}")
  endif()
endfunction()

# Trace arguments for at most <size> instructions in the middle of the run.
function(window var size)
  set(result --trace)
  if(plain_count GREATER size)
    math(EXPR after "(${plain_count} - ${size}) / 2")
    list(APPEND result --traceafter ${after} --tracecount ${size})
  endif()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# Each traced run writes its trace to a file; one with lines in range must have written some.
function(traced what size)
  window(span ${size})
  file(REMOVE ${workdir}/trace.txt)
  run(traced ${span} ${ARGN} --tracefile trace.txt)
  expectPlain(traced "${what}")
  file(READ ${workdir}/trace.txt trace LIMIT 4096)
  if(NOT ARGN MATCHES "--tracelowpc" AND NOT trace MATCHES "'riscvZLKsim/cpu', 0x")
    fail("${what}: no instruction in the trace\n${trace}")
  endif()
endfunction()

# Register watching at every instruction and memory watching at every access, with nothing in
# the trace range: the instrumented code alone must run as the plain code. The profiler, the
# quantum trace and the statistics watch the whole run beside it.
traced("change and memory watching, profile, quantum trace and statistics" 2000000
       --tracechange --tracemem AXS --tracelowpc 0xffffffffffffff00 --profile 10
       --quantumtracefile quantum.vcd --memorystats --verbosedict --traceshareddata)
file(READ ${workdir}/quantum.vcd vcd LIMIT 256)
if(NOT vcd MATCHES "Corvane Quantum Trace")
  fail("no quantum trace\n${vcd}")
endif()
traced("register changes, memory, modes and counts" 100000 --tracechange --tracemem AXS
       --tracemode --traceshowicount)
traced("register writes, registers before and after, names, buffer and intercepts" 20000
       --tracewrite --traceregsbefore --traceregsafter --traceshowcpuname --tracebuffer
       --traceintercept)

if(RESTORE STREQUAL "OFF")
  file(REMOVE_RECURSE ${workdir})
  return()
endif()

# The program's output before the run saved its state.
function(beforeSave var prefix)
  string(FIND "${${prefix}_all}" "Info (FP_SSD)" at)
  if(at LESS 0)
    fail("no state saved\n${${prefix}_all}")
  endif()
  string(SUBSTRING "${${prefix}_all}" 0 ${at} before)
  string(REGEX REPLACE "\n(Info|Warning|Error|Fatal)[^\n]*" "" before "\n${before}")
  string(REGEX REPLACE "^\n" "" before "${before}")
  set(${var} "${before}" PARENT_SCOPE)
endfunction()

# A saving run saves and goes on to the end as the plain run does. With RESTORE=STOP it ends where
# it saved instead, leaving the host files the program uses as they were then: a program that
# removes its files at its end is restored from there.
function(save prefix point)
  if(RESTORE STREQUAL "STOP")
    run(${prefix} ${ARGN} --savestate ${prefix}.txt --saveafter ${point} --finishafter ${point})
    if(NOT ${prefix}_status EQUAL 0 OR NOT ${prefix}_count STREQUAL point)
      fail("saving after ${point} instructions did not stop there\n${${prefix}_all}")
    endif()
  else()
    run(${prefix} ${ARGN} --savestate ${prefix}.txt --saveafter ${point})
    set(${prefix}_program "${preceding}${${prefix}_program}")
    expectPlain(${prefix} "saving after ${point} instructions")
  endif()
  beforeSave(before ${prefix})
  set(preceding "${preceding}${before}" PARENT_SCOPE)
  foreach(suffix status all program count)
    set(${prefix}_${suffix} "${${prefix}_${suffix}}" PARENT_SCOPE)
  endforeach()
endfunction()

# A third of the way in, then two thirds by the run restored at the first point, then to the end.
math(EXPR third "${plain_count} / 3")
math(EXPR twoThirds "${plain_count} * 2 / 3")
set(preceding "")
save(first ${third})
save(second ${twoThirds} --restorestate first.txt)
run(last --restorestate second.txt)
set(last_program "${preceding}${last_program}")
expectPlain(last "restored after ${twoThirds} instructions")
file(REMOVE_RECURSE ${workdir})
