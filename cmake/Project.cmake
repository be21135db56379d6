# Helpers shared by every folder of the project.

set(ZLK_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
# Source paths in assertion messages are given relative to the source tree.
set(ZLK_PATH_MAP -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# zlk_library(<name> SOURCES ... [DEPS ...] [PUBLIC_INCLUDE ...])
# One static library per subsystem folder (and per forwarder set).
function(zlk_library name)
  cmake_parse_arguments(Z "" "" "SOURCES;DEPS;PUBLIC_INCLUDE" ${ARGN})
  add_library(${name} STATIC ${Z_SOURCES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:${ZLK_WARNINGS}> ${ZLK_PATH_MAP})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include
                             ${CMAKE_BINARY_DIR}/generated ${Z_PUBLIC_INCLUDE})
  if(Z_DEPS)
    target_link_libraries(${name} PUBLIC ${Z_DEPS})
  endif()
endfunction()

# zlk_test(<name> LABEL <label> SOURCES ... [DEPS ...])
# A GoogleTest executable registered with ctest under its folder's label.
function(zlk_test name)
  cmake_parse_arguments(Z "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Z_SOURCES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:${ZLK_WARNINGS}> ${ZLK_PATH_MAP})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include
                             ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${Z_DEPS} GTest::gtest GTest::gtest_main pthread)
  if(NOT Z_TIMEOUT)
    set(Z_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${Z_LABEL} TIMEOUT ${Z_TIMEOUT}
                       DISCOVERY_TIMEOUT 60)
endfunction()

# zlk_offsets_header(<target> SOURCE <generator.cpp> OUTPUT <path below build/generated>)
# Records shared with hand-written assembly are declared once, in C++. A small program built
# from <generator.cpp> (see src/common/offsets_gen.h) prints their offsets and constants as a
# header at build time; <target> produces it, and libraries whose assembly includes the header
# depend on <target>.
function(zlk_offsets_header name)
  cmake_parse_arguments(Z "" "SOURCE;OUTPUT" "" ${ARGN})
  add_executable(${name}_gen ${Z_SOURCE})
  target_include_directories(${name}_gen PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${name}_gen PRIVATE ${ZLK_WARNINGS})
  set(out ${CMAKE_BINARY_DIR}/generated/${Z_OUTPUT})
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${name}_gen ${out}
    DEPENDS ${name}_gen
    COMMENT "Generating ${Z_OUTPUT}" VERBATIM)
  add_custom_target(${name} DEPENDS ${out})
endfunction()
