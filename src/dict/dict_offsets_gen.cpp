// Writes dict/dict_offsets.h: the dictionary and block fields and index constants that the
// processor core's indirect-jump lookup and the code generator's jump stubs read.
#include "common/offsets_gen.h"
#include "dict/dict_layout.h"

int main(int argc, char **argv) {
    FILE *out = offsetsOpen(argc, argv, "dict/dict_layout.h");
    if (!out) {
        return 1;
    }
    OFFSETS_FIELD(out, "DICT_OFF_INDEX_ROOT", amDict, indexRoot);
    OFFSETS_FIELD(out, "DICT_OFF_MISPREDICTED", amDict, mispredicted);
    OFFSETS_FIELD(out, "DICT_OFF_IBUS_BITS", amDict, iBusBits);
    OFFSETS_FIELD(out, "BLOCK_OFF_START", amBlock, start);
    OFFSETS_FIELD(out, "BLOCK_OFF_DICT", amBlock, dict);
    OFFSETS_FIELD(out, "BLOCK_OFF_RING_NEXT", amBlock, ringNext);
    OFFSETS_FIELD(out, "BLOCK_OFF_CHAIN_NEXT", amBlock, chainNext);
    OFFSETS_FIELD(out, "BLOCK_OFF_NATIVE_CODE", amBlock, nativeCode);
    OFFSETS_FIELD(out, "BLOCK_OFF_SLOT_DELTA", amBlock, slotDelta);
    OFFSETS_FIELD(out, "BLOCK_OFF_FLAGS", amBlock, flags);
    OFFSETS_FIELD(out, "BLOCK_OFF_ATTRS", amBlock, attrs);
    OFFSETS_FIELD(out, "BLOCK_OFF_KEY", amBlock, key);
    fprintf(out, "\n");
    // A 32-bit index has three page levels from bit 24, a wider one seven from bit 56.
    offsetsDefine(out, "DICT_INDEX_LEVELS_32", 3);
    offsetsDefine(out, "DICT_INDEX_LEVELS_64", 7);
    offsetsDefine(out, "DICT_INDEX_TOP_SHIFT_32", 24);
    offsetsDefine(out, "DICT_INDEX_TOP_SHIFT_64", 56);
    offsetsDefine(out, "BLOCK_ATTRS_NOT_ENTERED", AM_BA_NOT_ENTERED);
    offsetsDefine(out, "BLOCK_FLAG_PAIR", AM_BF_PAIR);
    return offsetsClose(out);
}
