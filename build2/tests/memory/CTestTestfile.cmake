# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/memory
# Build directory: /work/wt/ident/build2/tests/memory
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/memory/memory_tests[1]_include.cmake")
add_test([=[memory.debug_reports.hello]=] "/usr/bin/cmake" "-DPRODUCT=/work/wt/ident/build2/bin/riscvZLKsim" "-DPROGRAM=/work/wt/ident/build2/tests/programs/hello.rv64.elf" "-P" "/work/wt/ident/tests/memory/run_memdebug.cmake")
set_tests_properties([=[memory.debug_reports.hello]=] PROPERTIES  LABELS "memory" TIMEOUT "120" _BACKTRACE_TRIPLES "/work/wt/ident/tests/memory/CMakeLists.txt;31;add_test;/work/wt/ident/tests/memory/CMakeLists.txt;0;")
