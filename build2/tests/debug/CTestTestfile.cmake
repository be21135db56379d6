# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/debug
# Build directory: /work/wt/ident/build2/tests/debug
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/debug/debug_view_object_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_mi_tree_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_mp_debug_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_rsp_stop_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_rsp_codec_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_mp_debug_engine_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_mp_debug_product_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_rsp_product_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_gdb_mi_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_gdb_wrapper_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_debugger_launch_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_rsp_private_target_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/debug/debug_http_server_test[1]_include.cmake")
