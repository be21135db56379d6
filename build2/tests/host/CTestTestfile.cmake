# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/host
# Build directory: /work/wt/ident/build2/tests/host
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/host/host_basics_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/host/host_signal_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/host/host_process_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/host/host_channel_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/host/host_layer_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/host/host_console_test[1]_include.cmake")
