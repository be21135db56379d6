# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/common
# Build directory: /work/wt/ident/build2/tests/common
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/common/common_message_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_pool_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_tables_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_strings_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_env_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_log_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_file_util_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_arg_parser_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_model_command_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_save_restore_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_lut_table_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_range_table_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/common/common_mr_mask_test[1]_include.cmake")
