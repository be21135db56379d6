/* Every F and D instruction form, for the disassembly and decode tests (not meant to run). */
    .option rvc
    .section .text.init, "ax"
    .globl _start
_start:
    flw fa0, 4(a1)
    fld fs0, -8(sp)
    fsw fa0, 4(a1)
    fsd ft11, 2040(a5)
    fadd.s fa0,fa1,fa2
    fadd.s fa0,fa1,fa2,rtz
    fadd.d fa0,fa1,fa2,rne
    fadd.d fa0,fa1,fa2,rmm
    fsub.d ft0,ft1,ft2,rdn
    fmul.s ft0,ft1,ft2,rup
    fdiv.d fa0,fa1,fa2
    fsqrt.s fa0,fa1
    fsqrt.d fa0,fa1,rtz
    fmadd.s fa0,fa1,fa2,fa3
    fmsub.d fa0,fa1,fa2,fa3,rtz
    fnmsub.s fa0,fa1,fa2,fa3
    fnmadd.d fa0,fa1,fa2,fa3,rne
    fsgnj.s fa0,fa1,fa2
    fsgnj.s fa0,fa1,fa1
    fsgnjn.d fa0,fa1,fa1
    fsgnjx.d fa0,fa1,fa1
    fsgnjn.s fa0,fa1,fa2
    fsgnjx.s fa0,fa1,fa2
    fmin.s fa0,fa1,fa2
    fmax.d fa0,fa1,fa2
    feq.s a0,fa1,fa2
    flt.d a0,fa1,fa2
    fle.s a0,fa1,fa2
    fclass.d a0,fa1
    fcvt.w.s a0,fa1
    fcvt.w.s a0,fa1,rtz
    fcvt.wu.d a0,fa1,rne
    fcvt.s.w fa0,a1
    fcvt.s.wu fa0,a1,rtz
    fcvt.d.w fa0,a1
    fcvt.d.wu fa0,a1
    fcvt.s.d fa0,fa1
    fcvt.d.s fa0,fa1
    fmv.x.w a0,fa1
    fmv.w.x fa0,a1
    frflags a0
    fsflags a0,a1
    fsflags a1
    frrm a0
    fsrm a0,a1
    fsrm a1
    frcsr a0
    fscsr a0,a1
    fscsr a1
    fsrmi a0,3
    fsrmi 3
    fsflagsi a0,1
    fsflagsi 1
    csrrs a0,fflags,a1
    csrrc a0,frm,a1
    csrrs a0,fcsr,x0
    c.fld fa0,8(a1)
    c.fsd fa0,8(a1)
    c.fldsp fs0,8(sp)
    c.fsdsp fs0,8(sp)
    fmadd.d ft0,ft1,ft2,ft3,rdn
    fmsub.s ft8,ft9,ft10,ft11,rup
    fnmadd.s fs0,fs1,fs2,fs3,rmm
    fnmsub.d fs8,fs9,fs10,fs11
    fcvt.wu.s a0,fa1,rdn
    fcvt.w.d a0,fa1,rup
    fcvt.s.w fa0,zero
    fcvt.d.wu fa0,a1
    fcvt.s.d fa0,fa1,rmm
    feq.d zero,fa1,fa2
    fclass.s a0,fa1
    fsgnjn.s fa0,fa1,fa1
    fsgnjx.s fa0,fa1,fa1
    fsgnj.d fa0,fa1,fa1
    fsgnj.d fa0,fa1,fa2
    fmin.d fa0,fa1,fa2
    fmax.s fa0,fa1,fa2
    flw ft0,-2048(zero)
    fsd fs11,-1(t6)
    c.fldsp ft0,504(sp)
    c.fsdsp ft11,504(sp)
    c.fld fs1,248(a5)
    c.fsd fs0,0(s0)
    csrrs a0,fflags,x0
    csrrw zero,fcsr,zero
    csrrsi a0,frm,1
    csrrci zero,fflags,2
#if __riscv_xlen == 64
    fcvt.l.s a0,fa1
    fcvt.lu.d a0,fa1,rtz
    fcvt.l.d a0,fa1,rne
    fcvt.lu.s a0,fa1
    fcvt.d.l fa0,a1
    fcvt.d.lu fa0,a1,rmm
    fcvt.s.l fa0,a1,rtz
    fcvt.s.lu fa0,a1
    fmv.x.d a0,fa1
    fmv.d.x fa0,a1
    fmv.d.x fa0,zero
#else
    c.flw fa0,4(a1)
    c.fsw fa0,124(a5)
    c.flwsp ft0,252(sp)
    c.fswsp fs11,0(sp)
#endif
    ret
