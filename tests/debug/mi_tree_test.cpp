// The GDB/MI name map.
#include <gtest/gtest.h>

#include "debug/mi_tree.h"

namespace {

TEST(MINameMap, NamesAndTheirRows) {
    EXPECT_EQ(miNameIndex("frame"), MI_NAME_UNKNOWN) << "no lookup before initialisation";
    miTreeInit(nullptr);
    miTreeInit(nullptr);
    EXPECT_EQ(miNameIndex("action"), 2u);
    EXPECT_EQ(miNameIndex("frame"), 50u);
    EXPECT_EQ(miNameIndex("line"), 73u);
    EXPECT_EQ(miNameIndex("wpt"), 158u);
    EXPECT_EQ(miNameIndex("no-such-name"), MI_NAME_UNKNOWN);
    for (uint32_t i = 0; i < MI_NAME_COUNT; i++) {
        EXPECT_EQ(miNameRow(i)->index, i);
        if (i > MI_NAME_NONE) {
            EXPECT_EQ(miNameIndex(miNameRow(i)->name), i) << miNameRow(i)->name;
        }
    }
    EXPECT_EQ(miNameRow(miNameIndex("frame"))->kind, uint32_t(MI_TUPLE));
    EXPECT_EQ(miNameRow(miNameIndex("args"))->kind, uint32_t(MI_LIST));
    EXPECT_EQ(miNameRow(miNameIndex("addr"))->kind, uint32_t(MI_VALUE));
    EXPECT_EQ(miNameRow(miNameIndex("width"))->flag, 0);
    EXPECT_EQ(miNameRow(miNameIndex("addr"))->flag, 1);
    miTreeShutDown();
    EXPECT_EQ(miNameIndex("frame"), MI_NAME_UNKNOWN);
}

} // namespace
