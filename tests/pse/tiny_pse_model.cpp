// A small peripheral-program processor model for the engine's tests, standing in for the RISC-V
// ones: sixteen 32-bit registers and the word instruction set of programs/tiny.inc, translated
// through the model interface, with the operations the peripheral engine calls functions of the
// program with.
#include "tiny_pse_model.h"

#include <cstddef>

#include "vmi/vmi_mt.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_pse_attrs.h"
#include "vmi/vmi_stubs.h"

namespace {

// The opcode sits in the top byte of a word. Numbering starts at 1, so a zeroed word is no
// instruction and ends up in morph's default case, as EXIT does.
enum : uint32_t { LI = 1, ADD, ADDI, LD, ST, BNE, JR, EXIT, CALL, RET, ADR, JMP, LIU, MOV };

constexpr uint32_t SP = 14, LINK = 15, FIRST_ARG = 2;

// Gives the translator a register as its byte offset in TinyPseState. There is no range check:
// morph passes 4-bit fields, but args must keep its own index within the sixteen.
vmiReg R(uint32_t i) {
    return vmiRegMake(Int64(offsetof(TinyPseState, r) + 4 * i), VMI_REG_KIND_REG);
}
vmiReg flagReg() { return vmiRegMake(Int64(offsetof(TinyPseState, flag)), VMI_REG_KIND_REG); }

TinyPseState &state(vmiProcessorP processor) { return *reinterpret_cast<TinyPseState *>(processor); }

void morph(vmiProcessorP processor, Addr pc, Uns8, Bool, Bool, void *, void *) {
    Uns32 w = vmiStubs.fetch4Byte(processor, pc);
    // Fields from the top: 8 bits opcode, 4 rd, 4 rs, 16 immediate. 0x03210004 is ADDI with rd 2,
    // rs 1 and immediate 4.
    uint32_t rd = (w >> 20) & 15, rs = (w >> 16) & 15, imm = w & 0xffff;
    int32_t simm = int16_t(imm);
    // Branch offsets count words from the instruction itself, not from the next one: immediate
    // 0xfffe at pc 0x100 gives 0xf8.
    Addr relative = pc + 4 * Addr(Int64(simm));
    switch (w >> 24) {
    case LI:
        vmimtMoveRC(32, R(rd), imm);
        break;
    case LIU:
        // Keeps the low half, so LI 0x5678 followed by LIU 0x1234 builds 0x12345678. LI has to
        // come first because it clears the upper half.
        vmimtBinopRC(32, vmi_AND, R(rd), 0xffff, nullptr);
        vmimtBinopRC(32, vmi_OR, R(rd), imm << 16, nullptr);
        break;
    case MOV:
        vmimtMoveRR(32, R(rd), R(rs));
        break;
    case ADD:
        vmimtBinopRR(32, vmi_ADD, R(rd), R(rs), nullptr);
        break;
    case ADDI:
        vmimtBinopRC(32, vmi_ADD, R(rd), Uns32(simm), nullptr);
        break;
    case LD:
        vmimtLoadRRO(32, 32, simm, R(rd), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        break;
    case ST:
        // Here rd is the value stored and rs the base address, so rd is read and not written.
        vmimtStoreRRO(32, simm, R(rs), R(rd), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case BNE:
        vmimtCompareRR(32, vmi_COND_NZ, R(rd), R(rs), flagReg());
        vmimtCondJump(flagReg(), true, relative, 0, VMI_NOREG, vmi_JH_NONE);
        break;
    case JR:
        vmimtUncondJumpReg(0, R(rs), VMI_NOREG, vmi_JH_NONE);
        break;
    case CALL:
        // The return address goes to whichever register rd names. A function that is intercepted
        // returns through r15, so calls to it must name r15 here.
        vmimtUncondJump(pc + 4, relative, R(rd), vmi_JH_CALL);
        break;
    case RET:
        vmimtUncondJumpReg(0, R(rs), VMI_NOREG, vmi_JH_RETURN);
        break;
    case ADR:
        // Unlike the branches, the offset is in bytes, so data that is not word-aligned can be
        // addressed.
        vmimtMoveRC(32, R(rd), pc + Addr(Int64(simm)));
        break;
    case JMP:
        vmimtUncondJump(0, relative, VMI_NOREG, vmi_JH_NONE);
        break;
    default:
        vmimtExit();
        break;
    }
}

// Arguments from r2 on; a 64-bit value or a double takes a pair, low word first.
void args(vmiProcessorP, vmiInterceptCallP, const char *format, const char *) {
    // Pairs are not aligned to even registers: after one 32-bit argument in r2, a double takes r3
    // and r4 and the next argument r5. pushU64 follows the same rule.
    uint32_t next = FIRST_ARG;
    for (const char *f = format; *f; f++) {
        switch (*f) {
        case '8':
        case 'd':
            vmimtArgReg(64, R(next));
            next += 2;
            break;
        case 'a':
            vmimtArgRegSimAddress(32, R(next++));
            break;
        default:
            vmimtArgReg(32, R(next++));
            break;
        }
    }
}
void result(vmiProcessorP, vmiInterceptCallP, char r) {
    // A 64-bit result fills r0 and r1, which lie next to each other in the state.
    vmimtMoveRR(r == '8' || r == 'd' ? 64 : 32, R(0), VMI_FUNCRESULT);
}
void interceptReturn(vmiProcessorP, Addr) {
    vmimtUncondJumpReg(0, R(LINK), VMI_NOREG, vmi_JH_RETURN);
}

Addr nextPC(vmiProcessorP, Addr address) { return address + 4; }
vmiEndian endian(vmiProcessorP, Bool) { return VMI_ENDIAN_LITTLE; }

// Calls of the engine into the program.
struct CallContext {
    // Lives from beginCall to startCall; next is the register that the following argument goes
    // into.
    vmiProcessorP processor;
    uint32_t next;
};

vmipseCallP beginCall(vmiProcessorP processor, Uns32 sp, Uns32 returnAddress) {
    TinyPseState &s = state(processor);
    // A stack pointer of 0xffffffff means keep the current one.
    if (sp != 0xffffffff) {
        s.r[SP] = sp;
    }
    s.r[LINK] = returnAddress;
    return reinterpret_cast<vmipseCallP>(new CallContext{processor, FIRST_ARG});
}
// Arguments are already in their registers, so only the context is freed; nothing may be pushed
// with it afterwards.
void startCall(vmipseCallP context) { delete reinterpret_cast<CallContext *>(context); }
Uns32 u32Result(vmiProcessorP processor) { return state(processor).r[0]; }
Addr addrResult(vmiProcessorP processor) { return state(processor).r[0]; }
void restart(vmiProcessorP processor, Uns8 code) { state(processor).r[13] = code; }
Uns32 getSP(vmiProcessorP processor) { return state(processor).r[SP]; }
void setSP(vmiProcessorP processor, Uns32 sp) { state(processor).r[SP] = sp; }
void pushU32(vmipseCallP context, Uns32 value) {
    auto *c = reinterpret_cast<CallContext *>(context);
    state(c->processor).r[c->next++] = value;
}
void pushU64(vmipseCallP context, Uns64 value) {
    auto *c = reinterpret_cast<CallContext *>(context);
    state(c->processor).r[c->next++] = Uns32(value);
    state(c->processor).r[c->next++] = Uns32(value >> 32);
}
void pushAddr(vmipseCallP context, Addr address) { pushU32(context, Uns32(address)); }
Addr reserve(vmipseCallP context, Uns32 bytes) {
    auto *c = reinterpret_cast<CallContext *>(context);
    TinyPseState &s = state(c->processor);
    // Rounds up to a multiple of 8, so 5 bytes take 8 and the stack pointer keeps its alignment.
    // The block's address also becomes the next argument, so the order among the pushes matters.
    s.r[SP] -= (bytes + 7) & ~7u;
    pushAddr(context, s.r[SP]);
    return s.r[SP];
}

// Filled by position: the order must be that of vmiPSEAttrs. Swapping u32Result and getSP, which
// have the same signature, would still compile.
const vmiPSEAttrs pseOps = {beginCall, startCall, u32Result, restart, addrResult, getSP, setSP,
                            pushU32,   pushU64,   pushAddr,  reserve,  TINY_PSE_STACK_TOP, 4};

const char *const dicts[] = {"user", nullptr};

pcIASAttrs make() {
    // Zeroed first, so every callback not set below stays null.
    pcIASAttrs a{};
    a.versionString = "7.48.0";
    a.dictNames = dicts;
    a.stateSize = sizeof(TinyPseState);
    a.morphCB = morph;
    a.nextPCCB = nextPC;
    a.endianCB = endian;
    a.argsCB = args;
    a.resultCB = result;
    a.interceptReturnCB = interceptReturn;
    a.pseAttrs = &pseOps;
    return a;
}

} // namespace

const pcIASAttrs tinyPseAttrs = make();

// Offers the model under the name pse_RV32; the empty entry ends the list.
const vfsImage tinyPseImages[] = {
    {"corvane.com", "builtin", "pse_RV32", "1.0", 0, &tinyPseAttrs, nullptr},
    {},
};
