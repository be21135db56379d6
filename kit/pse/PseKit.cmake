# Building peripheral programs with the RISC-V cross compiler.
#
# zlk_pse_program(<name> XLEN 32|64 SOURCES <file>... [OUTPUT_DIRECTORY <dir>] [FLAGS <flag>...])
#
# Compiles the sources with the kit (kit/pse: peripheral.h, the start-up code, the interface
# symbols, the formatter and linker script) into <dir>/<name>/pse.pse, the file the simulator
# loads from a peripheral's model directory, as the target pse_<name>. XLEN 32 builds for
# RV32IMAC (ilp32), 64 for RV64IMAC (lp64); both use the soft-float ABI that the peripheral
# processor models expect. The default directory is the current binary directory.
set(ZLK_PSE_KIT_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "The peripheral-program kit")
find_program(ZLK_PSE_GCC riscv64-unknown-elf-gcc)

function(zlk_pse_program name)
  cmake_parse_arguments(P "" "XLEN;OUTPUT_DIRECTORY" "SOURCES;FLAGS" ${ARGN})
  if(NOT ZLK_PSE_GCC)
    message(FATAL_ERROR "zlk_pse_program(${name}): riscv64-unknown-elf-gcc not found")
  endif()
  if(P_XLEN STREQUAL "32")
    set(arch -march=rv32imac -mabi=ilp32)
  elseif(P_XLEN STREQUAL "64")
    set(arch -march=rv64imac -mabi=lp64)
  else()
    message(FATAL_ERROR "zlk_pse_program(${name}): XLEN must be 32 or 64")
  endif()
  if(NOT P_OUTPUT_DIRECTORY)
    set(P_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(kit ${ZLK_PSE_KIT_DIR})
  set(out ${P_OUTPUT_DIRECTORY}/${name}/pse.pse)
  set(sources)
  foreach(s IN LISTS P_SOURCES)
    get_filename_component(s ${s} ABSOLUTE)
    list(APPEND sources ${s})
  endforeach()
  set(kitSources ${kit}/pse_crt0.S ${kit}/pse_interface.c ${kit}/pse_printf.c ${kit}/pse_libc.c)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${P_OUTPUT_DIRECTORY}/${name}
    COMMAND ${ZLK_PSE_GCC} ${arch} -mcmodel=medany -O2 -g -ffreestanding -fno-builtin
            -fno-tree-loop-distribute-patterns -nostdlib -nostartfiles -Wall -Werror
            -I${kit} ${P_FLAGS} -T ${kit}/pse.ld -Wl,--no-warn-rwx-segments
            -o ${out} ${kitSources} ${sources} -lgcc
    DEPENDS ${sources} ${kitSources} ${kit}/peripheral.h ${kit}/pse.ld
    COMMENT "Peripheral program ${name}/pse.pse"
    VERBATIM)
  add_custom_target(pse_${name} ALL DEPENDS ${out})
  set_property(TARGET pse_${name} PROPERTY ZLK_PSE_FILE ${out})
endfunction()
