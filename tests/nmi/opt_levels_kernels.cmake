# Runs every benchmark kernel (check size) on the product at optimisation level 0, at level 2,
# at level 2 without memory windows, with windows but no pending accesses, without loops inside
# self-looping blocks, and, at levels 0 and 2, without the registers such loops carry dirty across
# their back edge and with their block-mask tests at every back edge: each kernel must print the
# same, end with the same status and simulate the same number of instructions under all of them.
#   cmake -DPRODUCT=<riscvZLKsim> -DBENCH_DIR=<build>/bench -P opt_levels_kernels.cmake
file(GLOB elfs ${BENCH_DIR}/*.check.elf)
if(NOT elfs)
  message("SKIPPED: no benchmark programs in ${BENCH_DIR}")
  return()
endif()
set(workdir "$ENV{TMPDIR}")
if(NOT workdir)
  set(workdir /tmp)
endif()
string(RANDOM LENGTH 12 tag)
set(workdir "${workdir}/zlk_optlevels_${tag}")
file(MAKE_DIRECTORY ${workdir})
set(failures "")
foreach(elf IN LISTS elfs)
  if(elf MATCHES "rv32")
    set(variant RV32GC)
  else()
    set(variant RV64GC)
  endif()
  set(first "")
  foreach(run "--o0|2|0|0|0" "--o2|2|0|0|0" "--o2|0|0|0|0" "--o2|1|0|0|0" "--o2|2|1|0|0"
              "--o2|2|0|1|0" "--o2|2|0|0|1" "--o0|2|0|1|1")
    string(REPLACE "|" ";" run "${run}")
    list(GET run 0 level)
    list(GET run 1 windows)
    list(GET run 2 noloops)
    list(GET run 3 nocarry)
    list(GET run 4 maskalways)
    set(command ${PRODUCT} --nobanner --verbose --variant ${variant} --program ${elf})
    if(level STREQUAL "--o0")
      list(APPEND command --o0)
    endif()
    execute_process(COMMAND env CORVANE_DBG_OPT_WINDOW=${windows} CORVANE_DBG_NO_LOOPS=${noloops}
                            CORVANE_DBG_NO_LOOP_CARRY=${nocarry}
                            CORVANE_DBG_LOOP_MASK_ALWAYS=${maskalways} ${command}
                    WORKING_DIRECTORY ${workdir} INPUT_FILE /dev/null
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 200)
    string(REGEX MATCH "Simulated instructions: *[0-9,]+" count "${out}${err}")
    string(REGEX REPLACE "\n(Info|Warning|Error)[^\n]*" "" program "\n${out}")
    set(result "status ${status}, ${count}, output:\n${program}")
    if(first STREQUAL "")
      set(first "${result}")
      if(count STREQUAL "")
        list(APPEND failures "${elf}: no instruction count (${status})\n${err}")
      endif()
    elseif(NOT result STREQUAL first)
      list(APPEND failures "${elf} ${level} windows ${windows} no loops ${noloops} no carry "
                           "${nocarry} masks always ${maskalways}:\n${result}\nlevel 0 gave:\n${first}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${workdir})
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "the optimisation settings disagree:\n${failures}")
endif()
