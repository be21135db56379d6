# Soft-float library tests (MPFR is the oracle; the host FPU a second one).
add_library(zlk_softfloat_ref STATIC softfloat_ref.cpp)
target_include_directories(zlk_softfloat_ref PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(zlk_softfloat_ref PRIVATE ${ZLK_WARNINGS})
target_link_libraries(zlk_softfloat_ref PUBLIC zlk_softfloat mpfr gmp)

zlk_test(softfloat_mpfr_test LABEL fp SOURCES softfloat_mpfr_test.cpp DEPS zlk_softfloat_ref)
zlk_test(softfloat_mpfr_convert_test LABEL fp SOURCES softfloat_mpfr_convert_test.cpp DEPS zlk_softfloat_ref)
zlk_test(softfloat_host_test LABEL fp SOURCES softfloat_host_test.cpp DEPS zlk_softfloat_ref)
zlk_test(softfloat_edge_test LABEL fp SOURCES softfloat_edge_test.cpp DEPS zlk_softfloat_ref)
