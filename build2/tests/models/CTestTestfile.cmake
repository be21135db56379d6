# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/models
# Build directory: /work/wt/ident/build2/tests/models
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/models/models_riscv_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/models/models_images_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/models/models_pse_test[1]_include.cmake")
add_test([=[models.vm.product]=] "/usr/bin/cmake" "-DPRODUCT=/work/wt/ident/build2/bin/riscvZLKsim" "-DPROGRAMS=/work/wt/ident/build2/tests/programs" "-P" "/work/wt/ident/tests/models/run_vm.cmake")
set_tests_properties([=[models.vm.product]=] PROPERTIES  LABELS "models" TIMEOUT "200" _BACKTRACE_TRIPLES "/work/wt/ident/tests/models/CMakeLists.txt;32;add_test;/work/wt/ident/tests/models/CMakeLists.txt;0;")
add_test([=[models.pse.product]=] "/usr/bin/cmake" "-E" "env" "CORVANE_DBG_VFS=1" "/work/wt/ident/build2/bin/riscvZLKsim" "--version")
set_tests_properties([=[models.pse.product]=] PROPERTIES  LABELS "models" PASS_REGULAR_EXPRESSION "corvane.com/builtin/pse_RV32/1.0 model[^
]*
[^
]*corvane.com/builtin/pse_RV64/1.0 model" TIMEOUT "60" _BACKTRACE_TRIPLES "/work/wt/ident/tests/models/CMakeLists.txt;57;add_test;/work/wt/ident/tests/models/CMakeLists.txt;0;")
