# Instructions whose attributes are checked (attr_begin to attr_end, never executed), and the
# register values they are evaluated against when the program reaches attr_probe.
    .option norvc
    .text
    .globl _start
_start:
    la      a1, buffer
    li      a2, 5
    la      t0, attr_begin
    li      s1, 0x40
attr_probe:
    nop
    li      a0, 0
    li      a7, 93
    ecall

attr_begin:
    add     a0, a1, a2
attr_print:
    lw      a3, 8(a1)
    sw      a3, 12(a1)
    amoadd.w a4, a2, (a1)
    beq     a1, a2, attr_begin
after_beq:
    jal     ra, attr_begin
    jalr    ra, 4(t0)
    csrrw   a5, mscratch, a1
    ecall
    .option rvc
    c.addi  a0, 1
    c.lw    a0, 4(a1)
    c.jr    t0
    .option norvc
    fadd.d  fa0, fa1, fa2
    fld     fa0, 16(s1)
    lb      a0, -1(a1)
attr_end:
    nop

    .data
    .balign 16
buffer:
    .space 64
    .set    buffer_m1, buffer - 1
    .set    buffer_4, buffer + 4
    .set    buffer_8, buffer + 8
    .set    buffer_12, buffer + 12
