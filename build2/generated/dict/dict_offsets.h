// Generated from dict/dict_layout.h. Do not edit.
#pragma once

#define DICT_OFF_INDEX_ROOT              0x60
#define DICT_OFF_MISPREDICTED            0x70
#define DICT_OFF_IBUS_BITS               0x78
#define BLOCK_OFF_START                  0x0
#define BLOCK_OFF_DICT                   0x8
#define BLOCK_OFF_RING_NEXT              0x10
#define BLOCK_OFF_CHAIN_NEXT             0x18
#define BLOCK_OFF_NATIVE_CODE            0x20
#define BLOCK_OFF_SLOT_DELTA             0x28
#define BLOCK_OFF_FLAGS                  0x29
#define BLOCK_OFF_ATTRS                  0x2a
#define BLOCK_OFF_KEY                    0x34

#define DICT_INDEX_LEVELS_32             0x3
#define DICT_INDEX_LEVELS_64             0x7
#define DICT_INDEX_TOP_SHIFT_32          0x18
#define DICT_INDEX_TOP_SHIFT_64          0x38
#define BLOCK_ATTRS_NOT_ENTERED          0x3
#define BLOCK_FLAG_PAIR                  0x1
