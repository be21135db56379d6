// Memory windows (a stretch of simulated memory reached through one host pointer in R11), the
// register-preserving mapping routines they share with the memory stubs, and the page checks of
// jumps in blocks translated at physical addresses.
#pragma once

#include <cstdint>

struct nmiNode;
struct i86PlatformData;

// Bits of the window-flags word (with the access size at bits 11-22 like the access flags).
enum : uint32_t {
    I86_WF_ADDR64 = 0x001,
    I86_WF_ALIGN = 0x002,
    I86_WF_ONE_BYTE = 0x040,
    I86_WF_LOADS = 0x080,
    I86_WF_STORES = 0x100,
    I86_WF_MISALIGNED = 0x200, // R11 carries minus the low offset's misalignment
};

// The alignment unit of a window's starts in its site entry: the access size where the window
// checks alignment, else 1 (a byte).
unsigned i86WindowEntryUnit(uint32_t flags);

// "WindowMiss", "WindowMap" and "RWBase" of a new platform data.
void i86CreateWindowFunctions(i86PlatformData *pd);
void *i86GenerateWindowStub(i86PlatformData *pd, uint32_t flags, uint32_t attrs, const char *name);
void *i86GetWindowCB(i86PlatformData *pd, uint32_t flags, uint32_t attrs);

// Whether an indexed window base (its delta in a register, the window's address in a locked one)
// stays so across this node: plain register operations, which neither claim the index register
// nor jump; any other node finds the base whole.
bool i86WindowIndexKeeps(const nmiNode *node);

// Called by the exits with the simulated target in EBX/RBX.
void emitPageCheck(nmiNode *node);
void i86EnablePageCheck(i86PlatformData *pd, uint8_t *code, uint32_t length);
