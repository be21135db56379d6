# CMake generated Testfile for 
# Source directory: /work/wt/ident/tests/pse
# Build directory: /work/wt/ident/build2/tests/pse
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/ident/build2/tests/pse/pse_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_pcap_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_engine_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_ethernet_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_http_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_record_replay_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_serial_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_bus_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_info_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_async_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_uart_echo_test[1]_include.cmake")
include("/work/wt/ident/build2/tests/pse/pse_save_test[1]_include.cmake")
