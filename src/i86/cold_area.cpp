#include "i86/cold_area.h"

#include "i86/code_area.h"
#include "i86/code_buffer.h"
#include "i86/encoder.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "nmi/nmi_node.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Deferred {
    uint32_t home;
    nmiLocalLabel *label;
    std::function<void()> emit;
    i86RACxt ra;
    i86PlatformData *pd;
};

// Each piece of a cold area: its first offset and its instruction's offset.
struct Layout {
    uint32_t start = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
};

i86CodeBuffer *owner; // the block's code buffer while it is generated
std::vector<Deferred> pending;
Layout current;
bool emitting; // the cold area is being generated
std::unordered_map<const void *, Layout> placed;

} // namespace

void i86ColdOpen() {
    owner = i86GetCodeBuffer();
    pending.clear();
    current = Layout{};
}

bool i86ColdAvailable() {
    return i86Statics.coldPaths && owner && owner == i86GetCodeBuffer() &&
           !i86ExtInMorphlibContext();
}

void i86ColdDefer(uint32_t home, nmiLocalLabel *label, std::function<void()> emit) {
    // A path deferred by a piece of the cold area (a loop's copy of its body) belongs to the
    // piece's instruction; it goes after the pieces deferred before it.
    if (emitting && !current.pieces.empty() && home >= current.start)
        home = current.pieces.back().second;
    pending.push_back({home, label, std::move(emit), raCurrent, i86CurrentPD});
}

void i86ColdEmit() {
    if (owner != i86GetCodeBuffer())
        return;
    current = Layout{};
    if (pending.empty())
        return;
    i86RACxt end = raCurrent;
    i86PlatformData *pd = i86CurrentPD;
    // Nothing here is emitted again should a short jump miss: forward jumps are long.
    bool longLabels = i86SetLongLocalLabels(true);
    i86CloseLiteral();
    current.start = i86NativeOffset();
    emitting = true;
    // A piece may defer more: they are taken in turn.
    for (size_t i = 0; i < pending.size(); i++) {
        Deferred d = pending[i];
        raCurrent = d.ra;
        i86CurrentPD = d.pd;
        current.pieces.emplace_back(i86NativeOffset(), d.home);
        // A label placed by an earlier emission of the area, which a rollback threw away.
        d.label->position = NMI_LABEL_UNPLACED_LONG;
        insertLocalLabel(d.label);
        d.emit();
        i86CloseLiteral();
    }
    emitting = false;
    i86SetLongLocalLabels(longLabels);
    raCurrent = end;
    i86CurrentPD = pd;
}

void i86ColdRollback(uint32_t nativeSize) {
    while (!pending.empty() && pending.back().home >= nativeSize)
        pending.pop_back();
    current = Layout{};
}

void i86ColdPlaced(const void *code) {
    if (current.pieces.empty())
        placed.erase(code);
    else
        placed[code] = std::move(current);
    current = Layout{};
    pending.clear();
    owner = nullptr;
}

void i86ColdForget(const void *code) { placed.erase(code); }

uint32_t i86ColdStart(const uint8_t *code, uint32_t size) {
    auto it = placed.find(code);
    return it == placed.end() ? size : it->second.start;
}

uint32_t i86ColdHomeOffset(const uint8_t *code, uint32_t offset) {
    auto it = placed.find(code);
    if (it == placed.end() || offset < it->second.start)
        return offset;
    const auto &pieces = it->second.pieces;
    auto after = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                  [](uint32_t o, const auto &p) { return o < p.first; });
    return std::prev(after)->second;
}
