# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/fp
# Build directory: /work/wt/ident/build2/tests/fp
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/fp/softfloat_mpfr_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/fp/softfloat_mpfr_convert_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/fp/softfloat_host_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/fp/softfloat_edge_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/fp/fp_emulation_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/fp/fp_engine_test[1]_include.cmake")
