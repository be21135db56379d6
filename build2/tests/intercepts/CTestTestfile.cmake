# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/intercepts
# Build directory: /work/wt/ident/build2/tests/intercepts
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/intercepts/intercepts_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/intercepts/intercepts_model_test[1]_include.cmake")
