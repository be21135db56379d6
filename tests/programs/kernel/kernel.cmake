# The small supervisor (kernel.h) and the user programs that run under it.
#
# zlk_kernel_image(<output elf> ARCH <rv64|rv32> USER <user elf> [DEPENDS <file or target>...])
#   Builds the supervisor with the user ELF file linked in: the program the simulator runs with
#   --customcontrol --finishonterminate --override riscvZLKsim/cpu/defaultsemihost=F
#   --override riscvZLKsim/cpu/simulateexceptions=T. Any freestanding user program built on
#   tests/programs/common (crt0.S, link.ld, sys.h: write, exit, brk) runs under it, the benchmark
#   kernels too. The function needs only riscv64-unknown-elf-gcc and may be used from any
#   directory.
find_program(ZLK_RISCV_GCC riscv64-unknown-elf-gcc)

function(zlk_kernel_image out)
  cmake_parse_arguments(K "" "ARCH;USER" "DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(K_ARCH STREQUAL "rv64")
    set(march -march=rv64imac_zicsr_zifencei -mabi=lp64)
    set(kernelVA 0xffffffffffe00000)
  elseif(K_ARCH STREQUAL "rv32")
    set(march -march=rv32imac_zicsr_zifencei -mabi=ilp32)
    set(kernelVA 0xffc00000)
  else()
    message(FATAL_ERROR "zlk_kernel_image: ARCH must be rv64 or rv32, not '${K_ARCH}'")
  endif()
  set(sources ${dir}/boot.S ${dir}/entry.S ${dir}/kernel.c ${dir}/user.S)
  add_custom_command(OUTPUT ${out}
    COMMAND ${ZLK_RISCV_GCC} ${march} -mcmodel=medany -O2 -g -Wall -Wextra ${ZLK_WERROR_FLAG}
            -nostdlib -nostartfiles -ffreestanding -I${dir} -T ${dir}/kernel.ld
            -Wl,--defsym=BOOT_PA=0x7fff0000 -Wl,--defsym=KERNEL_PA=0x80000000
            -Wl,--defsym=KERNEL_VA=${kernelVA} -Wl,--no-warn-rwx-segments
            "-DUSER_ELF=\"${K_USER}\"" ${sources} -o ${out}
    DEPENDS ${sources} ${dir}/kernel.h ${dir}/ksys.h ${dir}/kernel.ld ${K_USER} ${K_DEPENDS}
    COMMENT "Supervisor image ${out}" VERBATIM)
endfunction()
