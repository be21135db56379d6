/* Every instruction form the model decodes, for the disassembly and decode tests (the program
   is not meant to run). */
    .option rvc
    .section .text.init, "ax"
    .globl _start
_start:
    lui a0,0x12345
    lui t6,0xfffff
    auipc a0,0x1
    auipc s11,0x80000
    jal ra, 1f
    jal x0, 1f
    jal a0, 1f
1:  jalr ra, 0(a1)
    jalr x0, 0(ra)
    jalr x0, 0(a1)
    jalr a0, 4(a1)
    jalr a0, 0(a1)
    jalr ra, 8(a1)
    jalr x0, 8(a1)
    jalr x0, -2048(ra)
    beq a0,a1,1b
    beq a0,x0,1b
    beq x0,a0,1b
    bne a0,x0,1b
    bne x0,a0,1b
    blt a0,a1,1b
    blt a0,x0,1b
    blt x0,a0,1b
    bge a0,a1,1b
    bge a0,x0,1b
    bge x0,a0,1b
    bltu a0,a1,1b
    bltu x0,a0,1b
    bgeu a0,a1,1b
    bgeu a0,x0,1b
    beq a0,a1,2f
    lb a0,-1(a1)
    lh a0,2(a1)
    lw a0,4(a1)
    lw a0,-2048(t0)
    lbu a0,2047(a1)
    lhu a0,2(a1)
    sb a0,1(a1)
    sh a0,2(a1)
    sw a0,4(a1)
    sw zero,-4(s1)
    addi a0,a1,-5
    addi a0,x0,7
    addi a0,a1,0
    addi x0,x0,0
    addi a0,x0,-2048
    addi t3,t4,2047
    slti a0,a1,3
    sltiu a0,a1,3
    sltiu a0,a1,1
    xori a0,a1,-1
    xori a0,a1,5
    ori a0,a1,5
    andi a0,a1,5
    andi a0,a1,-1
    slli a0,a1,3
    srli a0,a1,31
    srai a0,a1,3
    add a0,a1,a2
    add a0,x0,a1
    sub a0,a1,a2
    sub a0,x0,a2
    sll a0,a1,a2
    slt a0,a1,a2
    slt a0,a1,x0
    slt a0,x0,a1
    sltu a0,a1,a2
    sltu a0,x0,a2
    xor a0,a1,a2
    srl a0,a1,a2
    sra a0,a1,a2
    or a0,a1,a2
    and a0,a1,a2
    fence
    fence rw,rw
    fence r,w
    fence iorw,rw
    fence.tso
    fence.i
    ecall
    ebreak
    mul a0,a1,a2
    mulh a0,a1,a2
    mulhsu a0,a1,a2
    mulhu a0,a1,a2
    div a0,a1,a2
    divu a0,a1,a2
    rem a0,a1,a2
    remu a0,a1,a2
    lr.w a0,(a1)
    lr.w.aq a0,(a1)
    lr.w.aqrl a0,(a1)
    sc.w a0,a2,(a1)
    sc.w.rl a0,a2,(a1)
    amoswap.w a0,a2,(a1)
    amoadd.w.aqrl a0,a2,(a1)
    amoxor.w a0,a2,(a1)
    amoand.w a0,a2,(a1)
    amoor.w a0,a2,(a1)
    amomin.w a0,a2,(a1)
    amomax.w a0,a2,(a1)
    amominu.w a0,a2,(a1)
    amomaxu.w.aq a0,a2,(a1)
    amoadd.w x0,a2,(a1)
    csrrw a0,mstatus,a1
    csrrw x0,mstatus,a1
    csrrs a0,mstatus,a1
    csrrs x0,mstatus,a1
    csrrs a0,mstatus,x0
    csrrs x0,mstatus,x0
    csrrc a0,mstatus,a1
    csrrc x0,mstatus,a1
    csrrwi a0,mstatus,5
    csrrwi x0,mstatus,31
    csrrsi a0,mstatus,5
    csrrsi x0,mstatus,5
    csrrci a0,mstatus,5
    csrrci x0,mstatus,5
    csrr a0,cycle
    csrr a0,time
    csrr a0,instret
    csrrs x0,cycle,x0
    csrrw a0,cycle,a1
    csrr a0,fflags
    csrr a0,frm
    csrr a0,fcsr
    csrw fflags,a0
    csrw frm,a0
    csrw fcsr,a0
    csrrw a0,fcsr,a1
    csrwi frm,3
    csrr a0,0x7ff
    csrr a0,0x7c0
    csrr a0,mhartid
    csrr a0,satp
    csrr a0,sstatus
    csrr a0,mcounteren
    csrr a0,scounteren
    csrr a0,mcycle
    csrr a0,minstret
    csrr a0,misa
    csrr a0,mvendorid
    csrr a0,marchid
    csrr a0,mimpid
    csrr a0,medeleg
    csrr a0,mideleg
    csrr a0,mie
    csrr a0,mip
    csrr a0,sie
    csrr a0,sip
    csrr a0,mtvec
    csrr a0,stvec
    csrr a0,mscratch
    csrr a0,sscratch
    csrr a0,mepc
    csrr a0,sepc
    csrr a0,mcause
    csrr a0,scause
    csrr a0,mtval
    csrr a0,stval
    mret
    sret
    wfi
    sfence.vma
    sfence.vma a0
    sfence.vma a0,a1
    c.addi4spn a0,sp,16
    c.addi4spn s1,sp,1020
    c.lw a0,4(a1)
    c.lw s0,124(a5)
    c.sw a0,4(a1)
    c.nop
    c.addi a0,1
    c.addi a0,-32
    c.li a0,5
    c.li a0,-32
    c.addi16sp sp,32
    c.addi16sp sp,-512
    c.lui a0,0x1
    c.lui a0,0xfffe0
    c.srli a0,1
    c.srai a0,1
    c.andi a0,1
    c.andi a0,-32
    c.sub a0,a1
    c.xor a0,a1
    c.or a0,a1
    c.and a0,a1
    c.j 1b
    c.beqz a0,1b
    c.bnez a0,1b
    c.slli a0,1
    c.lwsp a0,4(sp)
    c.lwsp a0,252(sp)
    c.jr a0
    c.jr ra
    c.mv a0,a1
    c.ebreak
    c.jalr a0
    c.add a0,a1
    c.swsp a0,4(sp)
    c.swsp a0,252(sp)
2:
#if __riscv_xlen == 64
    ld a0,8(a1)
    lwu a0,4(a1)
    sd a0,8(a1)
    slli a0,a1,63
    srli a0,a1,32
    srai a0,a1,40
    addiw a0,a1,3
    addiw a0,a1,0
    slliw a0,a1,3
    srliw a0,a1,31
    sraiw a0,a1,3
    addw a0,a1,a2
    subw a0,a1,a2
    subw a0,x0,a2
    sllw a0,a1,a2
    srlw a0,a1,a2
    sraw a0,a1,a2
    mulw a0,a1,a2
    divw a0,a1,a2
    divuw a0,a1,a2
    remw a0,a1,a2
    remuw a0,a1,a2
    lr.d a0,(a1)
    sc.d a0,a2,(a1)
    amoswap.d a0,a2,(a1)
    amoadd.d x0,a2,(a1)
    amoxor.d a0,a2,(a1)
    amoand.d a0,a2,(a1)
    amoor.d a0,a2,(a1)
    amomin.d a0,a2,(a1)
    amomax.d a0,a2,(a1)
    amominu.d a0,a2,(a1)
    amomaxu.d.rl a0,a2,(a1)
    c.ld a0,8(a1)
    c.ld a0,248(a1)
    c.sd a0,8(a1)
    c.addiw a0,1
    c.addiw a0,0
    c.subw a0,a1
    c.addw a0,a1
    c.ldsp a0,8(sp)
    c.ldsp a0,504(sp)
    c.sdsp a0,8(sp)
    c.slli a0,63
    c.srli a0,32
    c.srai a0,33
#else
    c.jal 1b
    csrr a0,cycleh
    csrr a0,timeh
    csrr a0,instreth
    csrr a0,mcycleh
    csrr a0,minstreth
    csrr a0,mstatush
#endif
