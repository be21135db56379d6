// Debug output of the translation cache: block-event lines, block lists, native listings,
// write-back usage and cross-reference lines.
#include <cstdio>

#include "common/message.h"
#include "dict/dict_ext.h"
#include "dict/dict_internal.h"

// Prints translated blocks as text through iPrintf and changes none of them. debugCodeBlock writes
// one line per block, its flags argument choosing the parts; the two block-list functions feed it
// from the ascending chain and pass AM_EJECT_REASON_COUNT, meaning no reason. With AM_DBG_XREFS it
// also runs the cross-reference walkers, which share amDebugXRef. The native listing and
// write-back report walk the block's address map instead.
void debugCodeBlock(amBlock *block, const char *label, uint32_t reason, uint32_t flags) {
    iPrintf("%s 0x%lx:0x%lx", label, block->start, lastByte(block));
    if (flags & AM_DBG_DICT) {
        iPrintf(" DICT:'%s'", amGetDictName(blockDict(block)));
    }
    if (flags & AM_DBG_ATTRS) {
        uint16_t a = block->attrs;
        char text[12];
        // Three bars and eight letters make 11 characters, which fill the buffer exactly with the
        // terminator. O in the first group is one-shot, in the second the window attribute.
        snprintf(text, sizeof(text), "|%c%c|%c%c%c%c%c%c|", a & AM_BA_ONESHOT ? 'O' : '-',
                 a & AM_BA_DISABLED ? 'X' : '-', a & AM_BA_ICOUNT1 ? 'I' : '-',
                 a & AM_BA_FRACTURE ? 'S' : '-', a & AM_BA_MODE ? 'M' : '-',
                 a & AM_BA_WINDOW ? 'O' : '-', a & AM_BA_RELOCATABLE ? 'R' : '-',
                 isPair(block) ? 'P' : '-');
        iPrintf(" %s", text);
        if (block->tag) {
            iPrintf(" TAG=0x%02x", block->tag);
        }
        if (block->key) {
            iPrintf(" KEY=0x%x", block->key);
        }
    }
    if (flags & AM_DBG_NATIVE) {
        iPrintf(" NAT:%p:%p", static_cast<void *>(block->nativeCode),
                static_cast<void *>(block->nativeCode + natSize(block) - 1));
    }
    // The full name wins over the two-letter code when both flags are set.
    if (reason < AM_EJECT_REASON_COUNT) {
        if (flags & AM_DBG_REASON) {
            iPrintf(" reason:%s", amEjectReasonName(reason));
        } else if (flags & AM_DBG_CODE) {
            iPrintf(" %s", amEjectReasonCode(reason));
        }
    }
    iPrintf("\n");
    if (flags & AM_DBG_XREFS) {
        if (block->outgoing) {
            iPrintf("  source xRefs:\n");
            amDebugSourceXRefs(block);
        }
        if (block->incoming) {
            iPrintf("  target xRefs:\n");
            amDebugTargetXRefs(block);
        }
    }
}

void amDebugCodeBlock(amBlock *block) {
    uint64_t window = block->start >> 8;
    // Starts at the given block, so lower starts in its 256-byte window are left out: from 0x1234
    // the walk can reach 0x12ff.
    for (amBlock *b = block; b && b->start >> 8 == window; b = b->chainNext) {
        debugCodeBlock(b, "BLOCK", AM_EJECT_REASON_COUNT, amDebugFlags | AM_DBG_DICT);
        // Outside the address chain chainNext says nothing about the window, so such a block is
        // printed alone.
        if (!isEntered(b)) {
            break;
        }
    }
}

void amDebugCodeBlocks(amDict *dict, uint32_t flags) {
    iPrintf("dictionary %s code blocks:\n", amGetDictName(dict));
    uint32_t n = 0;
    for (amBlock *block = dict->firstBlock; block; block = block->chainNext) {
        char label[16];
        snprintf(label, sizeof(label), "%4u", n++);
        debugCodeBlock(block, label, AM_EJECT_REASON_COUNT, flags);
    }
}

void amDisassembleNative(amBlock *block) {
    if (!(amDebugFlags & AM_DBG_LISTING)) {
        return;
    }
    iPrintf("\n");
    const uint8_t *code = block->nativeCode;
    const uint8_t *at = code;
    // Code before the first map offset is listed ahead of any PA line; each instruction's code
    // follows its own. With offsets 0x10 and 0x30 and native size 0x50, the last loop lists 0x30
    // to 0x4f.
    for (uint32_t i = 0; i < icount(block); i++) {
        const uint8_t *end = code + mapNative(block->map[i]);
        while (at < end) {
            iPrintf("    %s\n", amExtDisassembleNative(&at));
        }
        iPrintf("PA: 0x%lx:\n", mapAddress(block, i));
    }
    while (at < code + natSize(block)) {
        iPrintf("    %s\n", amExtDisassembleNative(&at));
    }
    iPrintf("\n--------------------------------------------------------------------------------\n");
}

void amDebugShowWriteBackUsage(amBlock *block) {
    bool first = true;
    for (uint32_t i = 0; i < icount(block); i++) {
        const amMap &entry = block->map[i];
        // An entry of -1 is reported whatever its size, because it marks dirty registers without a
        // fragment.
        if (entry.fragOffset != -1 && !mapFragSize(entry)) {
            continue;
        }
        if (first) {
            iPrintf("WRITEBACK USAGE\n");
            first = false;
        }
        // The offset is signed: simOffset 0xfffc is -4, and the addition wraps, so start 0x1000
        // gives 0xffc.
        uint64_t address = block->start + uint64_t(mapOffset(entry));
        if (entry.fragOffset == -1) {
            iPrintf("                0x%lx: dirty registers, no invalidate\n", address);
        } else {
            iPrintf("                0x%lx: offset %d, size %u\n", address, entry.fragOffset,
                    mapFragSize(entry));
        }
    }
}

void amDebugXRef(amXRef *xref) {
    amBlock *from = xref->fromBlock;
    // The mask drops the delay-slot bit: siteFlags 0x1000040 prints as 64.
    iPrintf("FROM:%u/%p (dict %u) TO:0x%lx", xref->siteFlags & AM_XREF_SITE_MASK,
            static_cast<void *>(from), uint32_t(amGetDictIndex(blockDict(from))), xref->target);
    if (amBlock *to = xref->toBlock) {
        iPrintf("/%p (dict %u)\n", static_cast<void *>(to),
                uint32_t(amGetDictIndex(blockDict(to))));
    } else {
        iPrintf(" (unresolved)\n");
    }
}

void amDebugSourceXRefs(amBlock *block) {
    uint32_t n = 0;
    // Outgoing references are linked by nextSource; next belongs to the target's list.
    for (amXRef *xref = block->outgoing; xref; xref = xref->nextSource) {
        iPrintf("        %2u (%p): ", n++, static_cast<void *>(xref));
        amDebugXRef(xref);
    }
}

void amDebugTargetXRefs(amBlock *block) {
    uint32_t n = 0;
    for (amXRef *xref = block->incoming; xref; xref = xref->next) {
        iPrintf("        %2u (%p): ", n++, static_cast<void *>(xref));
        amDebugXRef(xref);
    }
}
