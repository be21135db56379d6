// Saving and restoring domain contents on the save/restore stream: only non-zero 64-byte chunks
// from each region's low are written, and a restore zeroes everything the saved records do not
// cover.
#include <string>

#include "common/save_restore.h"
#include "mem_test.h"
#include "memory/memory.h"

namespace {

// Checks the text form of a domain's memory by turning a domain into a string and reading strings
// back, either into the same domain or another. The fixture makes a fresh domain for each test;
// tests lay out regions, map them by touching, set single bytes, then compare the saved text
// exactly or probe bytes after a restore. Some feed hand-written records to the restore to see
// them refused. Both helpers open and close their own stream context, so each call is a complete
// round.
struct DomainSave : MemTest {
    memDomain *d = nullptr;
    void SetUp() override {
        MemTest::SetUp();
        d = newDomain("ram");
    }
    std::string save(memDomain *domain) {
        srSaveCxt cxt;
        srStartSaveString(&cxt, 0);
        EXPECT_TRUE(memSave(&cxt, domain));
        stringVar sv = srEndSaveString(&cxt);
        // The text is copied out before svOld, since sv must not be used after that call.
        std::string text = svString(sv);
        svOld(sv);
        return text;
    }
    bool restore(memDomain *domain, const std::string &text) {
        stringVar sv = svDup(text.c_str());
        srRestoreCxt cxt;
        srStartRestoreString(&cxt, sv, 0);
        bool result = memRestore(&cxt, domain);
        // The stream is ended even when memRestore fails, and either failure makes the result
        // false.
        bool ok = srEndRestoreString(&cxt);
        svOld(sv);
        return result && ok;
    }
    uint8_t byteAt(uint64_t address) { return memRead1ByteDomain(d, address, MEM_AA_ARTEFACT); }
    void put(uint64_t address, uint8_t value) {
        memWrite1ByteDomain(d, address, value, MEM_AA_ARTEFACT);
    }
};

size_t records(const std::string &text) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find("\n+\n", at)) != std::string::npos; at += 3) {
        n++;
    }
    // A record at the very start of the text has no newline before its plus sign, so the loop
    // cannot see it.
    return n + (text.rfind("+\n", 0) == 0 ? 1 : 0);
}

TEST_F(DomainSave, EmptyDomainIsStartAndEnd) {
    EXPECT_EQ(save(d), "START_DOMAIN\nEND_DOMAIN\n");
    ram(d, 0, 0xffff);
    touch(d, 0, 0xffff);
    EXPECT_EQ(save(d), "START_DOMAIN\nEND_DOMAIN\n"); // memory of zeros only
}

TEST_F(DomainSave, OneByteIsOneRecordOfItsChunk) {
    ram(d, 0, 0xffff);
    touch(d, 0, 0xffff);
    put(0x1234, 0x5a);
    std::string text = save(d);
    EXPECT_EQ(records(text), 1u) << text;
    // The chunk of 64 bytes from 0x1200: the byte at offset 0x34 is the 0x0c-th from the top.
    std::string data(128, '0');
    // Data runs from the highest address down, two hex digits a byte: offset 0x34 is 52, so its
    // digits stand at 2 * (63 - 52) = 22 and 23.
    data[2 * (63 - 0x34)] = '5';
    data[2 * (63 - 0x34) + 1] = 'a';
    EXPECT_EQ(text, "START_DOMAIN\n+\n40\n0000000000001200\n" + data + "\nEND_DOMAIN\n");
}

TEST_F(DomainSave, ChunksStartAtTheRegionLowAndTheLastIsShort) {
    ram(d, 0x1000, 0x1063); // 100 bytes
    touch(d, 0x1000, 0x1063);
    put(0x1063, 0x77);
    // The second chunk starts at 0x1040 and holds 0x24 = 36 bytes, hence 72 digits: 77 for the top
    // byte, then 70 zeros.
    EXPECT_EQ(save(d), "START_DOMAIN\n+\n24\n0000000000001040\n77" + std::string(70, '0') +
                           "\nEND_DOMAIN\n");
}

TEST_F(DomainSave, RestoreZeroesWhatWasZeroAndPutsBackTheRest) {
    ram(d, 0, 0xffff);
    touch(d, 0, 0xffff);
    put(0x10, 1);
    put(0x8000, 2);
    put(0xffff, 3);
    std::string text = save(d);
    put(0x10, 9);
    // Shares the chunk 0x00 to 0x3f with 0x10, so the record itself carries this zero.
    put(0x20, 9);   // zero when saved
    put(0x9000, 9); // zero when saved, in a chunk that was not written at all
    put(0x907f, 9); // the same, at the end of a chunk
    put(0xffff, 0);
    ASSERT_TRUE(restore(d, text));
    EXPECT_EQ(byteAt(0x10), 1);
    EXPECT_EQ(byteAt(0x20), 0);
    EXPECT_EQ(byteAt(0x8000), 2);
    EXPECT_EQ(byteAt(0x9000), 0);
    EXPECT_EQ(byteAt(0x907f), 0);
    EXPECT_EQ(byteAt(0xffff), 3);
    // Saving again catches any stray non-zero byte the single probes miss.
    EXPECT_EQ(save(d), text);
    EXPECT_CONSISTENT(d);
}

TEST_F(DomainSave, RestoreMapsMemoryThatIsMappedOnDemand) {
    ram(d, 0, 0xfffff);
    touch(d, 0, 0xfff);
    put(0x80000, 0x42);
    std::string text = save(d);
    memDomain *other = newDomain("other");
    ram(other, 0, 0xfffff); // nothing mapped yet
    ASSERT_TRUE(restore(other, text));
    EXPECT_EQ(memRead1ByteDomain(other, 0x80000, MEM_AA_ARTEFACT), 0x42);
    EXPECT_EQ(save(other), text);
}

TEST_F(DomainSave, DisabledSaveAndRestoreWriteAndReadNothing) {
    ram(d, 0, 0xffff);
    touch(d, 0, 0xffff);
    put(0x10, 1);
    fakes.root.memSaveDisabled = true;
    EXPECT_EQ(save(d), "");
    EXPECT_TRUE(restore(d, ""));
    // A restore that ran would have zeroed this byte, as no record covers it.
    EXPECT_EQ(byteAt(0x10), 1);
    fakes.root.memSaveDisabled = false;
}

TEST_F(DomainSave, RecordsOutOfOrderOrOutsideTheDomainAreRefused) {
    ram(d, 0, 0xffff);
    touch(d, 0, 0xffff);
    const std::string one = "+\n01\n0000000000002000\n07\n";
    const std::string earlier = "+\n01\n0000000000001000\n07\n";
    // Each record is well formed, but the second goes back from 0x2000 to 0x1000.
    EXPECT_FALSE(restore(d, "START_DOMAIN\n" + one + earlier + "END_DOMAIN\n"));
    EXPECT_NE(std::string(iGetLastMessage()).find("MEM_SRREC"), std::string::npos);
    memDomain *small = newDomain("small", 16);
    ram(small, 0, 0xffff);
    // Two bytes from 0xffff would reach 0x10000, past the end of the region.
    EXPECT_FALSE(restore(small, "START_DOMAIN\n+\n02\n000000000000ffff\n0707\nEND_DOMAIN\n"));
}

} // namespace
