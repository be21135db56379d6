# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/dict
# Build directory: /work/wt/ident/build2/tests/dict
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/dict/dict_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/dict/dict_morph_lib_test[1]_include.cmake")
