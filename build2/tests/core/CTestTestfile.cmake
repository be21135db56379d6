# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/core
# Build directory: /work/wt/ident/build2/tests/core
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/core/core_proc_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/core/core_sched_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/core/core_stop_count_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/core/core_stop_count_test_no_asan.cmake")
include("/work/wt/ident/build2/tests/core/core_layout_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/core/core_engine_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/core/core_engine_test_no_asan.cmake")
include("/work/wt/ident/build2/tests/core/core_intercept_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/core/core_parallel_test[1]_include.cmake")
