# Instruction attributes on the RISC-V model, asked by a library through its binding table
# (attr_probe.cpp) on the product: one line per instruction of attr_program.S with the
# registers read and written, the next PCs and the memory accesses evaluated against the
# registers at attr_probe (a1 = buffer, a2 = 5, t0 = attr_begin, s1 = 0x40).
zlk_model(attrProbe SOURCES ${CMAKE_SOURCE_DIR}/tests/nmi/attr_probe.cpp)
target_compile_options(attrProbe PRIVATE -Wno-missing-field-initializers)
add_custom_command(OUTPUT ${bin}/attr_program.rv64.elf
  COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}
  COMMAND ${ZLK_RISCV_GCC} -march=rv64gc -mabi=lp64d -nostdlib -nostartfiles -Wl,-Ttext=0x80000000
          -Wl,--no-warn-rwx-segments ${CMAKE_SOURCE_DIR}/tests/nmi/attr_program.S
          -o ${bin}/attr_program.rv64.elf
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/nmi/attr_program.S
  COMMENT "RISC-V program attr_program" VERBATIM)
add_custom_target(attr_programs ALL DEPENDS ${bin}/attr_program.rv64.elf)
add_dependencies(attr_programs attrProbe)

# The canonical disassembly names each instruction (compressed ones with their c. names).
set(r "ATTR ")
lib_case(attrs.riscv ARCH rv64 PROGRAM attr_program STATUS 0 ARGS --extlib $<TARGET_FILE:attrProbe>
  EXPECT
    # ALU: two sources, one destination, no next PC, no memory
    "${r}add +a0,a1,a2 -- R a1,a2 -- W a0 -- N -- M\n"
    # loads and stores: base + offset, the base the only dependency
    "${r}lw +a3,8\\(a1\\) -- R a1 -- W a3 -- N -- M load/32@@buffer_8@ dep a1\n"
    "${r}sw +a3,12\\(a1\\) -- R a1,a3 -- W  -- N -- M store/32@@buffer_12@ dep a1\n"
    "${r}lb +a0,-1\\(a1\\) -- R a1 -- W a0 -- N -- M load/8@@buffer_m1@ dep a1\n"
    # AMO: a load and a store at rs1
    "${r}amoadd.w +a4,a2,\\(a1\\) -- R a1,a2 -- W a4 -- N -- M load/32@@buffer@ dep a1 store/32@@buffer@ dep a1\n"
    # branch: the target and the fall-through (hint 8)
    "${r}beq +a1,a2,[0-9a-f]+ -- R a1,a2 -- W  -- N @attr_begin@/h0 @after_beq@/h8 -- M\n"
    # jal/jalr: the link register written, the target with the call hint; jalr's target is
    # (t0 + 4) & ~1 evaluated now
    "${r}jal +ra,[0-9a-f]+ -- R  -- W ra -- N @attr_begin@/h1 -- M\n"
    "${r}jalr +ra,4\\(t0\\) -- R t0 -- W ra -- N @attr_print@/h1 -- M\n"
    # CSR: the CSR read and written beside the integer registers
    "${r}csrrw +a5,mscratch,a1 -- R mscratch,a1 -- W mscratch,a5 -- N -- M\n"
    # compressed forms
    "${r}c.addi +a0,1 -- R a0 -- W a0 -- N -- M\n"
    "${r}c.lw +a0,4\\(a1\\) -- R a1 -- W a0 -- N -- M load/32@@buffer_4@ dep a1\n"
    "${r}c.jr +t0 -- R t0 -- W  -- N @attr_begin@/h2 -- M\n"
    # FP: the sticky flags accumulate into fflags
    "${r}fadd.d +fa0,fa1,fa2 -- R fa1,fa2,fflags -- W fa0,fflags -- N -- M\n"
    "${r}fld +fa0,16\\(s1\\) -- R s1 -- W fa0 -- N -- M load/64@0x50 dep s1\n"
    # ecall goes to the semihosting library, which replaces it
    "${r}ecall -- R  -- W  -- N -- M\n"
    # the engine's own print of the load
    "PRINT begin\n.*  read  a1\n  write a3\n\n  32-bit load address \\(bits 64\\): \\(ADD a1 \\{current value:0x[0-9a-f]+\\}, 8\\) \\{current value:0x[0-9a-f]+\\}\n    depend a1\nPRINT end"
  REJECT "NMI_AE")
