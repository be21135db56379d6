# Builds a peripheral program without CMake:
#   make -f kit/pse/pse.mk PSE_SOURCES="timer.c" PSE_OUT=timer/pse.pse [PSE_XLEN=64]
# PSE_XLEN 32 (the default) builds for RV32IMAC (ilp32), 64 for RV64IMAC (lp64).
PSE_KIT := $(dir $(lastword $(MAKEFILE_LIST)))
PSE_XLEN ?= 32
PSE_GCC ?= riscv64-unknown-elf-gcc
PSE_OUT ?= pse.pse
PSE_ARCH_32 := -march=rv32imac -mabi=ilp32
PSE_ARCH_64 := -march=rv64imac -mabi=lp64
PSE_KIT_SOURCES := $(PSE_KIT)pse_crt0.S $(PSE_KIT)pse_interface.c $(PSE_KIT)pse_printf.c \
                   $(PSE_KIT)pse_libc.c

$(PSE_OUT): $(PSE_SOURCES) $(PSE_KIT_SOURCES) $(PSE_KIT)peripheral.h $(PSE_KIT)pse.ld
	mkdir -p $(dir $@)
	$(PSE_GCC) $(PSE_ARCH_$(PSE_XLEN)) -mcmodel=medany -O2 -g -ffreestanding -fno-builtin \
	    -fno-tree-loop-distribute-patterns -nostdlib -nostartfiles -Wall -I$(PSE_KIT) \
	    $(PSE_FLAGS) -T $(PSE_KIT)pse.ld -Wl,--no-warn-rwx-segments \
	    -o $@ $(PSE_KIT_SOURCES) $(PSE_SOURCES) -lgcc
