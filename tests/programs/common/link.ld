/* One region of read-write-execute memory at 0x80000000, load and run addresses equal, so that
   a program runs unchanged on the simulator (which loads at the physical addresses) and under
   qemu's user mode (which loads at the virtual ones). The stack is the loader's: the simulator's
   semihosting library and qemu both start a program with sp at argc. */
OUTPUT_ARCH(riscv)
ENTRY(_start)

SECTIONS
{
    . = 0x80000000;
    .text : {
        KEEP(*(.text.init))
        *(.text.unlikely .text.unlikely.*)
        *(.text.startup .text.startup.*)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.* .srodata .srodata.*) }
    . = ALIGN(8);
    .preinit_array : {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);
    }
    .init_array : {
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
        KEEP(*(.init_array .ctors))
        PROVIDE_HIDDEN(__init_array_end = .);
    }
    .fini_array : {
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
        KEEP(*(.fini_array .dtors))
        PROVIDE_HIDDEN(__fini_array_end = .);
    }
    . = ALIGN(0x1000);
    .data : { *(.data .data.*) *(.smc) }
    .sdata : {
        __global_pointer$ = . + 0x800;
        *(.sdata .sdata.*)
    }
    /* Thread-local data of picolibc (errno): the initial image followed by room for .tbss, used
       in place as the one thread's block. */
    . = ALIGN(16);
    .tdata : {
        __tls_base = .;
        *(.tdata .tdata.*)
    }
    .tbss : { *(.tbss .tbss.*) }
    . = ALIGN(16) + SIZEOF(.tbss);
    __tdata_source = ADDR(.tdata);
    __tdata_size = SIZEOF(.tdata);
    __tbss_size = SIZEOF(.tbss);
    __tbss_offset = ADDR(.tbss) - ADDR(.tdata);
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    }
    . = ALIGN(16);
    _end = .;
    PROVIDE(end = .);
    /* picolibc's own sbrk is replaced by the shim's; these keep its references resolved. */
    PROVIDE(__heap_start = .);
    PROVIDE(__heap_end = .);
}
