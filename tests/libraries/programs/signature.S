# A compliance-style test: it computes its signature words, calls write_tohost() and exits
# normally. The region between begin_signature and end_signature is 32 bytes; after
# write_tohost() the program overwrites its first word, which a signature taken at the
# write_tohost() call must not show.
    .text
    .globl _start
_start:
    la      a1, begin_signature
    li      t0, 0x01234567
    sw      t0, 0(a1)
    li      t1, 0x89abcdef
    sw      t1, 4(a1)
    add     t2, t0, t1
    sw      t2, 8(a1)
    li      t3, -1
    sw      t3, 12(a1)
    li      t4, 0x0badcafe
    sh      t4, 16(a1)
    sb      t4, 18(a1)
    li      t5, 0x76543210
    sw      t5, 20(a1)
    sw      zero, 24(a1)
    li      t6, 0xa5
    sb      t6, 31(a1)
    call    write_tohost
    li      t0, 0x5a5a5a5a
    sw      t0, 0(a1)
    li      a0, 0
    li      a7, 93
    ecall
1:  j       1b

    .globl  write_tohost
write_tohost:
    ret

    .data
    .balign 16
    .globl  begin_signature
begin_signature:
    .fill   32, 1, 0xee
    .globl  end_signature
end_signature:
    .word   0xdddddddd
