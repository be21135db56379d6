# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/session
# Build directory: /work/wt/ident/build2/tests/session
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/session/session_flags_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/session/session_apply_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/session/session_start_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/session/session_tools_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/session/session_cmd_wiring_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/session/session_tcl_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/session/session_debug_control_test[1]_include.cmake")
