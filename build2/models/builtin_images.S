/* Generated: the built-in model images. */
    .section .rodata.zlk_image_riscv, "a"
    .balign 16
    .globl zlkImage_riscv_start
zlkImage_riscv_start:
    .incbin "/work/wt/ident/build2/models/riscv.so"
    .globl zlkImage_riscv_end
zlkImage_riscv_end:
    .section .rodata.zlk_image_extension, "a"
    .balign 16
    .globl zlkImage_extension_start
zlkImage_extension_start:
    .incbin "/work/wt/ident/build2/models/extension.so"
    .globl zlkImage_extension_end
zlkImage_extension_end:
    .section .rodata.zlk_image_pk, "a"
    .balign 16
    .globl zlkImage_pk_start
zlkImage_pk_start:
    .incbin "/work/wt/ident/build2/models/pk.so"
    .globl zlkImage_pk_end
zlkImage_pk_end:
    .section .rodata.zlk_image_signatureDump, "a"
    .balign 16
    .globl zlkImage_signatureDump_start
zlkImage_signatureDump_start:
    .incbin "/work/wt/ident/build2/models/signatureDump.so"
    .globl zlkImage_signatureDump_end
zlkImage_signatureDump_end:
    .section .rodata.zlk_image_customControl, "a"
    .balign 16
    .globl zlkImage_customControl_start
zlkImage_customControl_start:
    .incbin "/work/wt/ident/build2/models/customControl.so"
    .globl zlkImage_customControl_end
zlkImage_customControl_end:
    .section .rodata.zlk_image_exitControl, "a"
    .balign 16
    .globl zlkImage_exitControl_start
zlkImage_exitControl_start:
    .incbin "/work/wt/ident/build2/models/exitControl.so"
    .globl zlkImage_exitControl_end
zlkImage_exitControl_end:
    .section .rodata.zlk_image_riscvInstructionCoverage, "a"
    .balign 16
    .globl zlkImage_riscvInstructionCoverage_start
zlkImage_riscvInstructionCoverage_start:
    .incbin "/work/wt/ident/build2/models/riscvInstructionCoverage.so"
    .globl zlkImage_riscvInstructionCoverage_end
zlkImage_riscvInstructionCoverage_end:
    .section .note.GNU-stack, "", @progbits
