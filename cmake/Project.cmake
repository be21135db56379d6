# Helpers shared by every folder of the project.

# Warnings are errors in CI (make test there sets ZLK_WERROR=ON); a user's build, with another
# compiler version or optimisation level, only reports them.
option(ZLK_WERROR "Treat compiler warnings as errors" OFF)
set(ZLK_WERROR_FLAG)
if(ZLK_WERROR)
  set(ZLK_WERROR_FLAG -Werror)
endif()
set(ZLK_WARNINGS -Wall -Wextra ${ZLK_WERROR_FLAG} -Wno-unused-parameter)
# Sanitizer builds (make sanitize): every target of the project, models included, is built with
# the sanitizers named (e.g. address,undefined). Any finding ends the process, so that a test
# fails on it. Code translated at run time is never instrumented.
set(ZLK_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(ZLK_SANITIZE)
  add_compile_options(-fsanitize=${ZLK_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZLK_SANITIZE})
endif()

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

# zlk_link_closure(<out> <item>...): the project libraries the items link, directly or through
# others, in the order first met.
function(zlk_link_closure out)
  set(seen)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo item)
    if(TARGET ${item} AND NOT item IN_LIST seen)
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        list(APPEND seen ${item})
        get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
        if(deps)
          list(APPEND todo ${deps})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# zlk_test(<name> LABEL <label> SOURCES ... [DEPS ...] [TIMEOUT <s>] [NO_ASAN <regex>])
# A GoogleTest executable registered with ctest under its folder's label.
# NO_ASAN: the tests whose names match <regex> resume from host signals by rewriting the stack
# and instruction pointers, which AddressSanitizer cannot follow. They carry the label no_asan;
# the sanitizer run (scripts/sanitize.sh) gives them the undefined-behaviour sanitizer only, in a
# build of the target zlk_no_asan_tests.
function(zlk_test name)
  cmake_parse_arguments(Z "" "LABEL;TIMEOUT;NO_ASAN" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Z_SOURCES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:${ZLK_WARNINGS}> ${ZLK_PATH_MAP})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include
                             ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  # Every project archive the test needs is searched before GoogleTest's. An archive searched
  # after it can be entered for a standard-library template instance that both hold (with -O3,
  # std::string members), and bring in objects whose forwarders the test does not link.
  zlk_link_closure(closure ${Z_DEPS})
  target_link_libraries(${name} PRIVATE ${Z_DEPS} ${closure} GTest::gtest GTest::gtest_main pthread)
  if(NOT Z_TIMEOUT)
    set(Z_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${Z_LABEL} TIMEOUT ${Z_TIMEOUT}
                       DISCOVERY_TIMEOUT 60)
  if(Z_NO_ASAN)
    # Read after the discovered tests' own file, which names them in ${name}_TESTS.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_no_asan.cmake)
    file(WRITE ${script}
         "foreach(test IN LISTS ${name}_TESTS)\n"
         "  if(test MATCHES [==[${Z_NO_ASAN}]==])\n"
         "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${Z_LABEL};no_asan\")\n"
         "  endif()\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    add_dependencies(zlk_no_asan_tests ${name})
  endif()
endfunction()
add_custom_target(zlk_no_asan_tests)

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
