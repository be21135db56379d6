# A supervisor task under Sv32 for a debugger's reads of virtual memory. Machine mode maps the
# program 1:1 with one megapage and, at 0x400000, page_a (accessed and dirty), page_b (never
# accessed: A clear) and nothing at 0x402000; supervisor mode stores 1 to flag, loads from
# page_b, stores 2 to flag and spins. Data starts at 0x10000 (see the build), so the tables
# and pages sit at fixed addresses.
    .globl _start
_start:
    la   t0, m_trap
    csrw mtvec, t0
    la   t0, l0_table
    la   t1, page_a
    srli t1, t1, 12
    slli t1, t1, 10
    ori  t1, t1, 0xc7      # V R W A D
    sw   t1, 0(t0)
    la   t1, page_b
    srli t1, t1, 12
    slli t1, t1, 10
    ori  t1, t1, 0x07      # V R W
    sw   t1, 4(t0)
    la   t2, root_table
    li   t1, 0xef          # V R W X G A D: megapage 0 maps 0
    sw   t1, 0(t2)
    srli t1, t0, 12
    slli t1, t1, 10
    ori  t1, t1, 0x01      # pointer to l0_table
    sw   t1, 4(t2)
    srli t1, t2, 12
    li   t3, 0x80000000
    or   t1, t1, t3
    csrw satp, t1
    sfence.vma
    li   t1, 0x1800
    csrc mstatus, t1
    li   t1, 0x0800        # MPP = supervisor
    csrs mstatus, t1
    la   t1, s_entry
    csrw mepc, t1
    mret
s_entry:
    la   t2, flag
    li   t1, 1
    sw   t1, 0(t2)
    li   t3, 0x401000
    lw   t4, 0(t3)
    li   t1, 2
    sw   t1, 0(t2)
spin:
    j    spin
m_trap:
    j    m_trap

    .data
    .balign 4096
root_table: .space 4096
l0_table:   .space 4096
page_a:     .word 0x600df00d
    .balign 4096
page_b:     .word 0xc0ffee00
    .balign 4096
flag:       .word 0
