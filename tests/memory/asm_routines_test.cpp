// The assembly routines called from generated stubs: each must keep every general and XMM
// register but its outputs, whatever the stack alignment it is entered with. An inline-asm
// harness loads all registers from a table, calls a routine and stores them all again; the
// fakes that the routines reach change every caller-saved register on the way.

#include <algorithm>
#include <cstring>

#include "mem_test.h"

// zlkAsmHarness(routine, in, out, misalign): registers in hardware order (RAX RCX RDX RBX RSP RBP
// RSI RDI R8-R15) in words 0-15, XMM0-15 in words 16-47; the RSP word of out receives the stack
// pointer seen after the call, zlkAsmHarnessRsp the one before it.
extern "C" void zlkAsmHarness(void (*routine)(void), const uint64_t *in, uint64_t *out,
                              uint64_t misalign);
extern "C" uint64_t zlkAsmHarnessRsp;

asm(R"(
    .data
    .p2align 3
zlkHarnessRoutine: .quad 0
zlkHarnessOut:     .quad 0
zlkHarnessStack:   .quad 0
    .globl zlkAsmHarnessRsp
zlkAsmHarnessRsp:  .quad 0
    .text
    .globl zlkAsmHarness
    .type zlkAsmHarness, @function
zlkAsmHarness:
    push    %rbp
    push    %rbx
    push    %r12
    push    %r13
    push    %r14
    push    %r15
    mov     %rdi, zlkHarnessRoutine(%rip)
    mov     %rdx, zlkHarnessOut(%rip)
    mov     %rsp, zlkHarnessStack(%rip)
    and     $-16, %rsp
    sub     %rcx, %rsp
    mov     %rsp, zlkAsmHarnessRsp(%rip)
    movdqu  128(%rsi), %xmm0
    movdqu  144(%rsi), %xmm1
    movdqu  160(%rsi), %xmm2
    movdqu  176(%rsi), %xmm3
    movdqu  192(%rsi), %xmm4
    movdqu  208(%rsi), %xmm5
    movdqu  224(%rsi), %xmm6
    movdqu  240(%rsi), %xmm7
    movdqu  256(%rsi), %xmm8
    movdqu  272(%rsi), %xmm9
    movdqu  288(%rsi), %xmm10
    movdqu  304(%rsi), %xmm11
    movdqu  320(%rsi), %xmm12
    movdqu  336(%rsi), %xmm13
    movdqu  352(%rsi), %xmm14
    movdqu  368(%rsi), %xmm15
    mov     0(%rsi), %rax
    mov     8(%rsi), %rcx
    mov     16(%rsi), %rdx
    mov     24(%rsi), %rbx
    mov     40(%rsi), %rbp
    mov     56(%rsi), %rdi
    mov     64(%rsi), %r8
    mov     72(%rsi), %r9
    mov     80(%rsi), %r10
    mov     88(%rsi), %r11
    mov     96(%rsi), %r12
    mov     104(%rsi), %r13
    mov     112(%rsi), %r14
    mov     120(%rsi), %r15
    mov     48(%rsi), %rsi
    call    *zlkHarnessRoutine(%rip)
    push    %rax
    mov     zlkHarnessOut(%rip), %rax
    mov     %rcx, 8(%rax)
    mov     %rdx, 16(%rax)
    mov     %rbx, 24(%rax)
    lea     8(%rsp), %rcx
    mov     %rcx, 32(%rax)
    mov     %rbp, 40(%rax)
    mov     %rsi, 48(%rax)
    mov     %rdi, 56(%rax)
    mov     %r8, 64(%rax)
    mov     %r9, 72(%rax)
    mov     %r10, 80(%rax)
    mov     %r11, 88(%rax)
    mov     %r12, 96(%rax)
    mov     %r13, 104(%rax)
    mov     %r14, 112(%rax)
    mov     %r15, 120(%rax)
    movdqu  %xmm0, 128(%rax)
    movdqu  %xmm1, 144(%rax)
    movdqu  %xmm2, 160(%rax)
    movdqu  %xmm3, 176(%rax)
    movdqu  %xmm4, 192(%rax)
    movdqu  %xmm5, 208(%rax)
    movdqu  %xmm6, 224(%rax)
    movdqu  %xmm7, 240(%rax)
    movdqu  %xmm8, 256(%rax)
    movdqu  %xmm9, 272(%rax)
    movdqu  %xmm10, 288(%rax)
    movdqu  %xmm11, 304(%rax)
    movdqu  %xmm12, 320(%rax)
    movdqu  %xmm13, 336(%rax)
    movdqu  %xmm14, 352(%rax)
    movdqu  %xmm15, 368(%rax)
    pop     %rcx
    mov     %rcx, 0(%rax)
    mov     zlkHarnessStack(%rip), %rsp
    pop     %r15
    pop     %r14
    pop     %r13
    pop     %r12
    pop     %rbx
    pop     %rbp
    ret
    .size zlkAsmHarness, . - zlkAsmHarness
)");

namespace {

enum reg { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
constexpr unsigned WORDS = 48;
const char *const names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                               "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

struct AsmRoutines : MemTest {
    memDomain *d = nullptr;
    vmiProcessorS cpu;
    memRegion *slot = nullptr;
    uint64_t in[WORDS];
    uint64_t out[WORDS];

    void SetUp() override {
        MemTest::SetUp();
        d = newDomain();
        ram(d, 0, 0xffffffff);
        touch(d, 0, 0xffff);
        slot = memEmptyRegion(d);
        fakes.clobber = true;
        for (unsigned i = 0; i < WORDS; i++) {
            in[i] = 0x0123456789abcdefull ^ (0x0101010101010101ull * (i + 1));
        }
        in[RBP] = reinterpret_cast<uintptr_t>(&cpu);
        in[R14] = reinterpret_cast<uintptr_t>(&slot);
    }

    // Calls the routine with both stack alignments and checks that every register outside
    // outputs came back unchanged.
    void call(void (*routine)(void), std::initializer_list<reg> outputs) {
        for (uint64_t misalign : {0, 8}) {
            memset(out, 0, sizeof out);
            zlkAsmHarness(routine, in, out, misalign);
            EXPECT_EQ(out[RSP], zlkAsmHarnessRsp) << "misalign " << misalign;
            for (unsigned r = 0; r < 16; r++) {
                if (r != RSP && std::find(outputs.begin(), outputs.end(), r) == outputs.end()) {
                    EXPECT_EQ(out[r], in[r]) << names[r] << " misalign " << misalign;
                }
            }
            for (unsigned x = 16; x < WORDS; x++) {
                EXPECT_EQ(out[x], in[x]) << "xmm" << (x - 16) / 2 << " misalign " << misalign;
            }
        }
    }
    template <typename T> T *as(reg r) { return reinterpret_cast<T *>(uintptr_t(out[r])); }
};

TEST_F(AsmRoutines, LookupRegionKeepsAllButR13) {
    in[RBX] = 0x1234;
    call(memLookupRegionASM, {R13});
    EXPECT_EQ(as<memRegion>(R13), slot);
    EXPECT_TRUE(regionHolds(slot, 0x1234));
}

// Lookups alternating between two regions through one slot: the second time, the region comes
// from the domain's quick table, with the slot, the hint of the region it replaces, the counter
// and the address adjustment set as the C path sets them.
TEST_F(AsmRoutines, LookupRegionFromTheQuickTableActsAsTheCPath) {
    touch(d, 0x40000, 0x40fff); // a region of its own, apart from the first
    memRegion *a = memFindInRegion(d, 0x1234), *b = memFindInRegion(d, 0x40010);
    ASSERT_NE(a, b);
    for (bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "quick table" : "no quick table");
        memStaticsInst.noQuickRegions = !quick;
        std::fill(std::begin(d->quickRegions), std::end(d->quickRegions), nullptr);
        slot = a;
        uint64_t before = d->counters[MEM_CNT_FAST_LOOKUP];
        in[RBX] = 0x40010;
        call(memLookupRegionASM, {R13});
        EXPECT_EQ(slot, b);
        in[RBX] = 0x1234;
        call(memLookupRegionASM, {R13});
        in[RBX] = 0x40010;
        call(memLookupRegionASM, {R13});
        in[RBX] = 0x1234;
        d->addressAdjust = 99;
        call(memLookupRegionASM, {R13});
        EXPECT_EQ(as<memRegion>(R13), a);
        EXPECT_EQ(slot, a);
        EXPECT_EQ(b->hint, a);
        EXPECT_EQ(a->hint, b);
        EXPECT_EQ(d->addressAdjust, 0u);
        // Every call changed the slot.
        EXPECT_EQ(d->counters[MEM_CNT_FAST_LOOKUP] - before, 4u);
        EXPECT_EQ(d->quickRegions[1], quick ? a : nullptr);
        EXPECT_EQ(d->quickRegions[0x40], quick ? b : nullptr);
    }
    memStaticsInst.noQuickRegions = false;
}

// A quick-table entry is only a candidate: one that does not hold the address, or no longer
// serves (unmapped), leaves the answer to the C path.
TEST_F(AsmRoutines, LookupRegionChecksTheQuickEntry) {
    touch(d, 0x40000, 0x40fff);
    memRegion *a = memFindInRegion(d, 0x1234), *b = memFindInRegion(d, 0x40010);
    d->quickRegions[1] = b;
    slot = b;
    in[RBX] = 0x1234;
    call(memLookupRegionASM, {R13});
    EXPECT_EQ(slot, a);
    EXPECT_EQ(d->quickRegions[1], a);
    memRegion fake = *a;
    fake.attrs &= ~MR_MAPPED;
    d->quickRegions[1] = &fake;
    slot = b;
    call(memLookupRegionASM, {R13});
    EXPECT_EQ(slot, a);
}

TEST_F(AsmRoutines, RefreshASIDKeepsEverything) {
    in[R13] = reinterpret_cast<uintptr_t>(memFindInRegion(d, 0x10));
    cpu.asid = 7;
    call(memRefreshASIDASM, {});
    EXPECT_EQ(d->currentASID, 7u);
}

TEST_F(AsmRoutines, RefreshStackKeepsAllButRAX) {
    in[R13] = reinterpret_cast<uintptr_t>(memEmptyRegion(d));
    in[RBX] = 0xfff00000;
    call(memRefreshStackASM, {RAX});
    memRegion *stack = as<memRegion>(RAX);
    EXPECT_EQ(slot, stack);
    EXPECT_EQ(stack->low, 0xfff00000u);
    EXPECT_EQ(stack->high, 0xffffffffu);
}

TEST_F(AsmRoutines, MapVAToPAKeepsAllButRBX) {
    amDict virt, physical;
    virt.pair = &physical;
    physical.pair = &virt;
    physical.vmMode = 1;
    cpu.codeDomain = d;
    cpu.currentDict = &physical;
    in[RBX] = 0x2000;
    // Plain memory is no directly mapped page: the virtual dictionary takes over.
    call(memMapVAToPAASM, {RBX});
    EXPECT_EQ(out[RBX], 0x2000u);
    EXPECT_EQ(cpu.currentDict, &virt);
    EXPECT_EQ(cpu.vaLow, ~0ull);
    EXPECT_EQ(cpu.vaHigh, ~0ull);
    EXPECT_EQ(cpu.vaOffset, 0u);
    EXPECT_TRUE(regionHolds(slot, 0x2000));
    // Without a pair nothing is mapped and the dictionary stays.
    amDict alone;
    cpu.currentDict = &alone;
    call(memMapVAToPAASM, {RBX});
    EXPECT_EQ(cpu.currentDict, &alone);
    EXPECT_EQ(out[RBX], 0x2000u);
}

} // namespace
