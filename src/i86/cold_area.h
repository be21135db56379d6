// The cold area of a block: paths its instructions rarely take, emitted after the last
// instruction so that the fast paths fall through, and the map that gives each piece of it the
// instruction it belongs to.
#pragma once

#include <cstdint>
#include <functional>

struct nmiLocalLabel;

// A block's code generation starts: no deferred paths.
void i86ColdOpen();
// Whether a path may be deferred now (into the block being generated).
bool i86ColdAvailable();
// The path that emit generates goes to the cold area, starting at label, generated with the
// register allocator as it is now. home is a native offset inside the instruction that owns it.
void i86ColdDefer(uint32_t home, nmiLocalLabel *label, std::function<void()> emit);
// After the block's last node: the deferred paths in the order they were deferred.
void i86ColdEmit();
// Generation rolled back to native offset nativeSize: paths deferred after it are dropped.
void i86ColdRollback(uint32_t nativeSize);
// The block's code was placed at code: its cold area, if any, is recorded for the queries below.
void i86ColdPlaced(const void *code);
// The code at code belongs to no block any more.
void i86ColdForget(const void *code);

// Offset at which the cold area of the block code at code starts (size when it has none).
uint32_t i86ColdStart(const uint8_t *code, uint32_t size);
// The offset that stands for offset within its instruction: itself outside the cold area, the
// owning instruction's offset inside it.
uint32_t i86ColdHomeOffset(const uint8_t *code, uint32_t offset);
