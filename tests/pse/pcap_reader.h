// Reads a classic libpcap file back for the tests: the global header's fields and every record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Walks a capture held in memory: a 24-byte header, then records of a 16-byte header plus payload,
// with fields copied in host byte order, unswapped. Truncation shows only as complete staying
// false in the returned PcapFile.
struct PcapRecord {
    uint32_t seconds, microseconds, captured, original;
    std::string bytes;
};

struct PcapFile {
    uint32_t magic = 0, snapshot = 0, link = 0;
    uint16_t major = 0, minor = 0;
    // Starts nonzero, like accuracy, so a zero after readPcap was really read from the contents.
    int32_t zone = -1;
    uint32_t accuracy = 1;
    std::vector<PcapRecord> records;
    bool complete = false; // the records end exactly at the end of the file
};

// The caller must ensure that at + 4 stays within s.
inline uint32_t pcapU32(const std::string &s, size_t at) {
    uint32_t v = 0;
    memcpy(&v, s.data() + at, 4);
    return v;
}

inline PcapFile readPcap(const std::string &contents) {
    PcapFile f;
    if (contents.size() < 24) {
        return f;
    }
    f.magic = pcapU32(contents, 0);
    memcpy(&f.major, contents.data() + 4, 2);
    memcpy(&f.minor, contents.data() + 6, 2);
    memcpy(&f.zone, contents.data() + 8, 4);
    f.accuracy = pcapU32(contents, 12);
    f.snapshot = pcapU32(contents, 16);
    f.link = pcapU32(contents, 20);
    size_t at = 24;
    while (at + 16 <= contents.size()) {
        PcapRecord r;
        r.seconds = pcapU32(contents, at);
        r.microseconds = pcapU32(contents, at + 4);
        r.captured = pcapU32(contents, at + 8);
        r.original = pcapU32(contents, at + 12);
        at += 16;
        // With 50 bytes and captured 20, at is 40 and 60 > 50: earlier records are kept, this one
        // is dropped.
        if (at + r.captured > contents.size()) {
            return f;
        }
        r.bytes = contents.substr(at, r.captured);
        at += r.captured;
        f.records.push_back(r);
    }
    // One to 15 leftover bytes give false; a bare 24-byte header gives true with no records.
    f.complete = at == contents.size();
    return f;
}
