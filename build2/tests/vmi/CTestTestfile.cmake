# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/vmi
# Build directory: /work/wt/ident/build2/tests/vmi
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/vmi/vmi_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/vmi/vmi_engine_bindings_test[1]_include.cmake")
