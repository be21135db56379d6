# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/nmi
# Build directory: /work/wt/ident/build2/tests/nmi
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/nmi/nmi_node_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_ctor_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_kill_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_mt_int_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_mt_ctrl_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_mt_fp_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_services_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_dump_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_fp_scratch_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_driver_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_passes_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_dfa_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_dec_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_opt_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_windows_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_attr_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_dec_native_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/nmi/nmi_engine_opt_test[1]_include.cmake")
add_test([=[nmi.opt_levels.kernels]=] "/usr/bin/cmake" "-DPRODUCT=/work/wt/ident/build2/bin/riscvZLKsim" "-DBENCH_DIR=/work/wt/ident/build2/bench" "-P" "/work/wt/ident/tests/nmi/opt_levels_kernels.cmake")
set_tests_properties([=[nmi.opt_levels.kernels]=] PROPERTIES  LABELS "nmi" TIMEOUT "600" _BACKTRACE_TRIPLES "/work/wt/ident/tests/nmi/CMakeLists.txt;39;add_test;/work/wt/ident/tests/nmi/CMakeLists.txt;0;")
add_test([=[nmi.spin_loop]=] "/usr/bin/cmake" "-DPRODUCT=/work/wt/ident/build2/bin/riscvZLKsim" "-DPROGRAM=/work/wt/ident/build2/tests/programs/spinloop.rv64.elf" "-P" "/work/wt/ident/tests/nmi/spin_loop.cmake")
set_tests_properties([=[nmi.spin_loop]=] PROPERTIES  LABELS "nmi" SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT "240" _BACKTRACE_TRIPLES "/work/wt/ident/tests/nmi/CMakeLists.txt;46;add_test;/work/wt/ident/tests/nmi/CMakeLists.txt;0;")
