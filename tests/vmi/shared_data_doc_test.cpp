// Shared data between models, and documentation trees.
#include <gtest/gtest.h>

#include "common/pool.h"
#include "vmi/doc.h"
#include "vmi/shared_data.h"
#include "vmi_test_support.h"

namespace {

// Each test starts with its own pool, account and table, handed over through the fakeShared
// globals, since no shd call in these tests takes a table argument.
class SharedData : public testing::Test {
  protected:
    void SetUp() override {
        pool_ = memoryPoolCreate("shared-data-test", 0);
        memoryPoolSetBucket(pool_, 1024);
        account_ = memoryAccountCreate(pool_, "shared");
        fakeSharedAccount = account_;
        fakeSharedTable = shdNewSharedTable(account_);
        fakeVerboseListeners = false;
    }
    // Freeing the table must bring the account back to zero bytes, so each test is a leak check
    // too, covering entries still in the table and handles held past their removal.
    void TearDown() override {
        shdFreeSharedTable(account_, fakeSharedTable);
        fakeSharedTable = nullptr;
        EXPECT_EQ(memoryAccountBytes(account_), 0u);
    }
    // Takes the parts by value so that the closing null pointer goes onto its own copy; the name
    // array carries no length and ends at that null.
    vmiSharedDataHandleP findAdd(const char *version, std::vector<const char *> parts,
                                 Uns64 value) {
        parts.push_back(nullptr);
        return shdFindAddSharedData(nullptr, version, parts.data(), value);
    }
    vmiSharedDataHandleP find(const char *version, std::vector<const char *> parts) {
        parts.push_back(nullptr);
        return shdFindSharedData(nullptr, version, parts.data());
    }
    memoryPoolP pool_;
    memoryAccountP account_;
};

std::vector<int> order;

// Adds one to the running result, so a write that starts from 0 returns the number of listeners
// that ran. The user data points to an int tag, which shows in `order` who ran and when.
void addOne(void *userData, Uns32 *result, Uns32 id, Uns64 value) {
    order.push_back(*static_cast<int *>(userData));
    (*result)++;
}

TEST_F(SharedData, PartiesFindingOneNameShareOneEntryAndTheLastValue) {
    EXPECT_EQ(find("1.0", {"lock"}), nullptr);
    vmiSharedDataHandleP a = findAdd("1.0", {"lock"}, 1);
    // The second add finds the existing entry and overwrites its value, so 1 becomes 2 for both
    // holders.
    vmiSharedDataHandleP b = findAdd("1.0", {"lock"}, 2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(shdGetSharedDataValue(a), 2u);
    // The value has bits set above the low 32, so a cut to 32 bits anywhere on the way would show.
    shdSetSharedDataValue(b, 0xfeedface00000001ULL);
    EXPECT_EQ(shdGetSharedDataValue(find("1.0", {"lock"})), 0xfeedface00000001ULL);
    // A processor-scoped name is another entry.
    vmiSharedDataHandleP scoped = findAdd("1.0", {"cpu0", "lock"}, 3);
    EXPECT_NE(scoped, a);
    // Name parts are joined with '/', so {"cpu0", "lock"} and the single part "cpu0/lock" reach
    // the same entry.
    EXPECT_EQ(find("1.0", {"cpu0/lock"}), scoped);
    EXPECT_EQ(shdGetSharedDataValue(a), 0xfeedface00000001ULL);
}

TEST_F(SharedData, AnotherVersionEndsTheRunNamingTheRequestedVersionFirst) {
    findAdd("2.1", {"bus"}, 0);
    EXPECT_DIES_SAYING(find("2.0", {"bus"}),
                       "SHD_ISH.*Shared data versions incompatible \\(2.0 vs 2.1\\)");
    // Adding checks the version just as finding does: an entry made as 2.1 is not silently turned
    // into version 3.
    EXPECT_DIES_SAYING(findAdd("3", {"bus"}, 0), "\\(3 vs 2.1\\)");
}

TEST_F(SharedData, ListenersRunInRegistrationOrderAndChainTheResult) {
    vmiSharedDataHandleP entry = findAdd("1.0", {"irq"}, 0);
    EXPECT_EQ(shdWriteListeners(entry, 1, 0), 0u);
    static int one = 1, two = 2, three = 3;
    shdRegisterListener(nullptr, entry, addOne, &one);
    shdRegisterListener(nullptr, entry, addOne, &two);
    shdRegisterListener(nullptr, entry, addOne, &three);
    // `order` is shared by all tests in the process and addOne appends to it, so tags from earlier
    // writes must be dropped first.
    order.clear();
    // Each listener receives the result left by the one before: 0 becomes 1, then 2, then 3.
    EXPECT_EQ(shdWriteListeners(entry, 9, 5), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(SharedData, UnregisteringRemovesTheFirstMatchingListenerOnly) {
    vmiSharedDataHandleP entry = findAdd("1.0", {"irq"}, 0);
    static int tag = 7;
    shdRegisterListener(nullptr, entry, addOne, &tag);
    // Registering the same callback and user data twice makes two listeners, so one removal leaves
    // one and the next write returns 1.
    shdRegisterListener(nullptr, entry, addOne, &tag);
    EXPECT_TRUE(shdUnregisterListener(nullptr, entry, addOne, &tag));
    EXPECT_EQ(shdWriteListeners(entry, 0, 0), 1u);
    EXPECT_TRUE(shdUnregisterListener(nullptr, entry, addOne, &tag));
    // With nothing left registered, a removal returns false and does not end the run.
    EXPECT_FALSE(shdUnregisterListener(nullptr, entry, addOne, &tag));
    EXPECT_FALSE(shdUnregisterListener(nullptr, entry, addOne, nullptr));
}

TEST_F(SharedData, TracingReportsEveryWriteOfTheListeners) {
    // SetUp clears this flag again, so tracing does not carry over into the next test.
    fakeVerboseListeners = true;
    vmiSharedDataHandleP entry = findAdd("1.0", {"cpu0", "irq"}, 0);
    MessageLog log;
    shdWriteListeners(entry, 4, 0);
    static int one = 1;
    shdRegisterListener(nullptr, entry, addOne, &one);
    shdWriteListeners(entry, 5, 0);
    // One line for each of the two writes; registering the listener between them logs nothing.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("SHD_TSDNL")) << log.all();
    EXPECT_TRUE(log.contains("'cpu0/irq'  id=4 called with no listeners"));
    EXPECT_TRUE(log.contains("'cpu0/irq' id=5  listeners=1"));
}

TEST_F(SharedData, RemovingAnEntryFreesItAndItsListeners) {
    vmiSharedDataHandleP entry = findAdd("1.0", {"gone"}, 0);
    static int one = 1;
    shdRegisterListener(nullptr, entry, addOne, &one);
    EXPECT_TRUE(shdRemoveSharedData(nullptr, entry));
    EXPECT_EQ(find("1.0", {"gone"}), nullptr);
    // Once the entry is gone its version no longer binds the name: asking for 9.9 gives null where
    // a live 1.0 entry would end the run.
    EXPECT_EQ(find("9.9", {"gone"}), nullptr);
    EXPECT_NE(findAdd("9.9", {"gone"}, 0), nullptr);
}

// One model removes an entry that another still holds: the holder's handle stays usable memory
// and no longer reaches the table, so it can neither see nor remove the entry made afterwards
// under the same name.
TEST_F(SharedData, AHandleHeldPastItsRemovalNeitherCrashesNorReachesANewerEntry) {
    vmiSharedDataHandleP held = findAdd("1.0", {"cpu0", "lock"}, 7);
    static int one = 1;
    shdRegisterListener(nullptr, held, addOne, &one);
    EXPECT_TRUE(shdRemoveSharedData(nullptr, held));

    vmiSharedDataHandleP fresh = findAdd("1.0", {"cpu0", "lock"}, 40);
    ASSERT_NE(fresh, nullptr);
    // The two handles must differ while the old one is still held; if the address were reused, the
    // old holder would be working on the new entry.
    EXPECT_NE(fresh, held);
    shdRegisterListener(nullptr, fresh, addOne, &one);

    // The values 99 and 40 tell the entries apart: a write through the old handle must read back
    // there and leave the new entry at 40.
    shdSetSharedDataValue(held, 99);
    EXPECT_EQ(shdGetSharedDataValue(held), 99u);
    EXPECT_EQ(shdWriteListeners(held, 1, 0), 0u) << "the removed entry's listeners are gone";
    EXPECT_FALSE(shdRemoveSharedData(nullptr, held)) << "a second removal removes nothing";

    EXPECT_EQ(find("1.0", {"cpu0", "lock"}), fresh);
    EXPECT_EQ(shdGetSharedDataValue(fresh), 40u);
    // The new entry still has its one listener, so neither the write nor the second removal
    // through the old handle touched it.
    EXPECT_EQ(shdWriteListeners(fresh, 1, 0), 1u);
}

// docInit is given the account that the nodes are charged to. There is no TearDown check here, so
// each test frees its tree and compares the account with zero itself.
class Documentation : public testing::Test {
  protected:
    void SetUp() override {
        pool_ = memoryPoolCreate("doc-test", 0);
        memoryPoolSetBucket(pool_, 1024);
        account_ = memoryAccountCreate(pool_, "docNodes");
        docInit(account_);
    }
    memoryPoolP pool_;
    memoryAccountP account_;
};

TEST_F(Documentation, NodesAreVisitedInTheOrderTheyWereAdded) {
    docNodeP root = docAddSection(nullptr, "Description");
    docAddSection(root, "first");
    docNodeP second = docAddSection(root, "second");
    docAddText(root, "a paragraph");
    docNodeP fields = docAddFields(second, "mstatus", 64);
    docAddField(fields, "MIE", 3, 1);
    docAddField(fields, "MPP", 11, 2);
    std::vector<std::string> walk;
    // docChild gives the first child and docNext the following sibling, so the walk stays on one
    // level: "mstatus", which hangs below "second", does not appear.
    for (docNodeP node = docChild(root); node; node = docNext(node)) {
        walk.push_back(docText(node));
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"first", "second", "a paragraph"}));
    docNodeP mpp = docNext(docChild(fields));
    EXPECT_STREQ(docText(mpp), "MPP");
    EXPECT_EQ(docType(mpp), DOC_FIELD);
    EXPECT_EQ(docFieldOffset(mpp), 11u);
    EXPECT_EQ(docFieldWidth(mpp), 2u);
    // The register node answers with its full width of 64 and offset 0, while a section, which has
    // no width, reads as 0.
    EXPECT_EQ(docFieldWidth(fields), 64u);
    EXPECT_EQ(docFieldOffset(fields), 0u);
    EXPECT_EQ(docFieldWidth(root), 0u);
    EXPECT_TRUE(docIsTitle(root));
    EXPECT_FALSE(docIsTitle(fields));
    // Freeing the root releases the nested nodes as well, which the zero byte count proves.
    docFree(root);
    EXPECT_EQ(memoryAccountBytes(account_), 0u);
}

TEST_F(Documentation, SeparateTreesAreAppendedAndFreedTogether) {
    docNodeP first = docAddSection(nullptr, "one");
    docAddText(first, "text");
    docNodeP second = docAddSection(nullptr, "two");
    EXPECT_EQ(docNext(first), nullptr);
    // Appending returns the head of the list, and with a null list the added node becomes the
    // head, so a caller can build a list starting from null.
    EXPECT_EQ(docAppend(first, second), first);
    EXPECT_EQ(docNext(first), second);
    EXPECT_EQ(docAppend(nullptr, second), second);
    EXPECT_GT(memoryAccountObjects(account_), 0u);
    // Freeing the first tree also frees the siblings linked behind it; "two" must not be freed
    // separately.
    docFree(first);
    EXPECT_EQ(memoryAccountBytes(account_), 0u);
}

} // namespace
