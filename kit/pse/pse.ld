/* Peripheral programs: from 0x10000 up (the simulator keeps the page below inaccessible, so
   that null pointers fault); the stack is the simulator's. */
OUTPUT_ARCH(riscv)
ENTRY(_start)
SECTIONS
{
  . = 0x10000;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) *(.srodata .srodata.*) }
  . = ALIGN(16);
  .data : { *(.data .data.*) }
  .sdata : { __global_pointer$ = . + 0x800; *(.sdata .sdata.* .sdata2 .sdata2.*) }
  . = ALIGN(16);
  __bss_start = .;
  .sbss : { *(.sbss .sbss.*) }
  .bss : { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(16);
  _end = .;
}
