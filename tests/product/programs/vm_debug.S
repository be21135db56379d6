# A supervisor task under Sv32 (RV32) or Sv39 (RV64) for a debugger's reads of virtual memory.
# Machine mode maps the program 1:1 with one superpage and, at 0x400000, page_a (accessed and
# dirty), page_b (never accessed: A clear) and nothing at 0x402000; supervisor mode stores 1 to
# flag, loads from page_b, stores 2 to flag and spins. Data starts at 0x10000 (see the build),
# so the tables and pages sit at fixed addresses; the middle table of Sv39 comes last.
#if __riscv_xlen == 64
#define SPTE sd
#define PTEBYTES 8
#else
#define SPTE sw
#define PTEBYTES 4
#endif

# reg := the PTE of the page or table at the address in reg, with flags.
#define MAKE_PTE(reg, flags) \
    srli reg, reg, 12;       \
    slli reg, reg, 10;       \
    ori  reg, reg, flags

    .globl _start
_start:
    la   t0, m_trap
    csrw mtvec, t0
    la   t0, l0_table
    la   t1, page_a
    MAKE_PTE(t1, 0xc7)     # V R W A D
    SPTE t1, 0(t0)
    la   t1, page_b
    MAKE_PTE(t1, 0x07)     # V R W
    SPTE t1, PTEBYTES(t0)
    la   t2, root_table
#if __riscv_xlen == 64
    # root[0] -> mid_table; mid[0]: the 2 MB page at 0; mid[2] (0x400000) -> l0_table.
    la   t1, mid_table
    MAKE_PTE(t1, 0x01)
    sd   t1, 0(t2)
    la   t3, mid_table
    li   t1, 0xef          # V R W X G A D
    sd   t1, 0(t3)
    MAKE_PTE(t0, 0x01)
    sd   t0, 16(t3)
    srli t1, t2, 12
    li   t3, 8
    slli t3, t3, 60
#else
    # root[0]: the 4 MB page at 0; root[1] (0x400000) -> l0_table.
    li   t1, 0xef          # V R W X G A D
    sw   t1, 0(t2)
    MAKE_PTE(t0, 0x01)
    sw   t0, 4(t2)
    srli t1, t2, 12
    li   t3, 0x80000000
#endif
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
    .globl before_load
before_load:
    li   t3, 0x401000
    lw   t4, 0(t3)
    li   t1, 2
    sw   t1, 0(t2)
    .globl spin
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
    .balign 4096
mid_table:  .space 4096
