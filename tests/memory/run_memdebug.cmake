# The memory model's debug reports through the product: --showdomains, the end-of-run report of
# CORVANE_DBG_MEM_REGIONS (every bit), and the access trace of CORVANE_DBG_TRACE_MEM. Each run
# must end as the plain run does, with the program's output and status 0.
#   cmake -DPRODUCT=<riscvZLKsim> -DPROGRAM=<elf> -P run_memdebug.cmake

# run(<name> <expected regex>... ENV <assignments>... ARGS <flags>...)
function(run name)
  cmake_parse_arguments(R "" "" "EXPECT;ENV;ARGS" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${R_ENV}
                          ${PRODUCT} --nobanner --variant RV64GC --program ${PROGRAM} ${R_ARGS}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  if(NOT status EQUAL 0 OR all MATCHES "Abort reached|Assertion failure" OR NOT all MATCHES "Hello")
    message(FATAL_ERROR "${name}: status ${status}, expected 0 and the program's output:\n${all}")
  endif()
  set(rest "${all}")
  foreach(line IN LISTS R_EXPECT)
    string(REGEX MATCH "${line}.*" after "${rest}")
    if(NOT after)
      message(FATAL_ERROR "${name}: '${line}' missing or out of order:\n${all}")
    endif()
    set(rest "${after}")
  endforeach()
endfunction()

set(region "[0-9]+:     0x[0-9a-f]+:0x[0-9a-f]+ type:(RAM |ROM |TRAP) priv:[-r][-w][-x] raw:[-r][-w][-x] opt:[.r][.w] cb:[.r][.w][.x] device:[.r][.w] align:[.r][.w] flags:[.M][.D][.C][.U] blocks:[0-9]")

run(showdomains ARGS --showdomains
    EXPECT "BUS [^:]+: DOMAIN [^ ]+ REGIONS:\n" "${region}" "Hello")
run(regions ENV CORVANE_DBG_MEM_REGIONS=1
    EXPECT "Hello" "DOMAIN [^ ]+ REGIONS:\n" "flags:MDC. blocks:[1-9]")
run(counters ENV CORVANE_DBG_MEM_REGIONS=2
    EXPECT "Hello" "HIT 1         : +[0-9]+\n" "TOTAL HITS    : +[0-9]+\n" "MISS 1        : +[0-9]+\n"
           "TOTAL ACCESSES: +[1-9][0-9]*\n")
run(bridges_changes_validation ENV CORVANE_DBG_MEM_REGIONS=0x1f
    EXPECT "Info \\(MPG_MAP\\) map      : " "Hello" "DOMAIN [^ ]+ REGIONS:\n" "TOTAL ACCESSES")
run(trace ENV CORVANE_DBG_TRACE_MEM=1 CORVANE_DBG_TRACE_MEM_ADDR=0x80000000
               CORVANE_DBG_TRACE_MEM_SIZE=4
    EXPECT "Info \\(MEMTRACE\\) Tracing 4 bytes starting at 0x80000000"
           "Info write [0-9]+ bytes at PA=0x80000000 VA=0x80000000 in domain '[^']+'\n   ( [0-9a-f][0-9a-f])+"
           "Hello")
