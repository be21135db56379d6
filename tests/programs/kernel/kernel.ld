/* The supervisor's image: machine mode's code at BOOT_PA, out of the way of user programs (which
   are linked at KERNEL_PA too, and the exit library ends the run wherever the pc reaches
   terminate()); the start-up page tables at KERNEL_PA; then the rest, which runs at KERNEL_VA in
   the same megapage, loaded after the tables. BOOT_PA, KERNEL_PA and KERNEL_VA are given with
   --defsym. */
OUTPUT_ARCH(riscv)
ENTRY(_start)

SECTIONS
{
    . = BOOT_PA;
    .boot : { KEEP(*(.text.boot)) }
    . = KERNEL_PA;
    .boottables : { *(.data.boot) }
    . = ALIGN(4096);
    . = . - KERNEL_PA + KERNEL_VA;
    .text : AT(ADDR(.text) - KERNEL_VA + KERNEL_PA) {
        *(.text .text.*)
    }
    .rodata : AT(ADDR(.rodata) - KERNEL_VA + KERNEL_PA) {
        *(.rodata .rodata.* .srodata .srodata.*)
    }
    .data : AT(ADDR(.data) - KERNEL_VA + KERNEL_PA) {
        *(.data .data.* .sdata .sdata.*)
    }
    .bss (NOLOAD) : AT(ADDR(.bss) - KERNEL_VA + KERNEL_PA) {
        . = ALIGN(16);
        __bss_start = .;
        *(.sbss .sbss.* .bss .bss.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    }
    . = ALIGN(4096);
    __kernel_end = .;
}
