/* The user program: its ELF file as it is, named by USER_ELF. */
    .section .rodata.user, "a"
    .balign 8
    .globl userImage
userImage:
    .incbin USER_ELF
    .globl userImageEnd
userImageEnd:
