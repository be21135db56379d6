# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/platform
# Build directory: /work/wt/ident/build2/tests/platform
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/platform/platform_object_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_names_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_lookup_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_query_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_enums_phase_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_formal_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_param_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_builtin_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_cmd_memory_spec_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_build_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/platform/platform_module_http_test[1]_include.cmake")
