// Classic libpcap files: a 24-byte global header, then per frame a 16-byte record header and the
// captured bytes. Fields are in the host's byte order, which readers detect from the magic.
#include "pse/pse_pcap.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/message.h"
#include "host/tos_time.h"

namespace {

// Written as a native integer like the rest of the header, so its bytes show a reader the writer's
// byte order. This value also marks the second time field of a record as microseconds.
constexpr uint32_t MAGIC = 0xa1b2c3d4;
constexpr uint32_t SNAPSHOT = 0xffff;
constexpr uint32_t LINK_ETHERNET = 1;

struct GlobalHeader {
    uint32_t magic;
    uint16_t major, minor;
    int32_t zone;
    uint32_t accuracy, snapshot, link;
};
static_assert(sizeof(GlobalHeader) == 24);

struct RecordHeader {
    uint32_t seconds, microseconds, captured, original;
};
static_assert(sizeof(RecordHeader) == 16);

} // namespace

// The two time fields hold the wall-clock time of the first frame stamped by wsWrite. Both zero,
// as calloc leaves them, means that no such frame has come yet.
struct wsFileS {
    uint32_t seconds;
    uint32_t microseconds;
    FILE *file;
    char *path;
};

namespace {

void writeRecord(wsFileP writer, uint32_t seconds, uint32_t microseconds, uint32_t bytes,
                 const void *frame) {
    // A 70000-byte frame is stored as 65535 bytes while original stays 70000. Readers find the
    // next record from captured, so the bytes written must match it.
    uint32_t captured = bytes > SNAPSHOT ? SNAPSHOT : bytes;
    RecordHeader h = {seconds, microseconds, captured, bytes};
    fwrite(&h, sizeof h, 1, writer->file);
    fwrite(frame, 1, captured, writer->file);
    fflush(writer->file);
}

} // namespace

wsFileP wsOpen(const char *path) {
    FILE *file = fopen(path, "wb");
    if (!file) {
        iMessage("F", "WS_FO", "Failed to open wireshark file '%s' for writing", path);
        return nullptr;
    }
    auto *writer = static_cast<wsFileP>(calloc(1, sizeof(wsFileS)));
    writer->file = file;
    writer->path = strdup(path);
    GlobalHeader h = {MAGIC, 2, 4, 0, 0, SNAPSHOT, LINK_ETHERNET};
    fwrite(&h, sizeof h, 1, file);
    fflush(file);
    return writer;
}

void wsWrite(wsFileP writer, uint32_t bytes, const void *frame) {
    if (!bytes) {
        return;
    }
    uint32_t seconds = 0, microseconds = 0;
    struct timeval now;
    if (tosGetTimeOfDay(&now, nullptr) == 0) {
        uint32_t s = uint32_t(now.tv_sec), us = uint32_t(now.tv_usec);
        if (!writer->seconds && !writer->microseconds) {
            writer->seconds = s;
            writer->microseconds = us;
        } else {
            seconds = s - writer->seconds;
            // Borrows a second: from a first frame at 10.9 s to one at 12.1 s, 2 s and 100000 us
            // become 1 s and 1100000 us, which leaves 1.200000.
            if (us < writer->microseconds) {
                seconds--;
                us += 1000000;
            }
            microseconds = us - writer->microseconds;
        }
    }
    writeRecord(writer, seconds, microseconds, bytes, frame);
}

void wsWriteWithTime(wsFileP writer, uint32_t bytes, const void *frame, double seconds) {
    if (!bytes) {
        return;
    }
    auto whole = uint32_t(seconds);
    // Cuts off rather than rounds: 2.25 gives 2 and 250000. The time must not be negative, and its
    // whole part must fit 32 bits.
    auto microseconds = uint32_t((seconds - double(whole)) * 1000000.0);
    ZLK_ASSERT(microseconds <= 999999, "Error converting to wireshark time");
    writeRecord(writer, whole, microseconds, bytes, frame);
}

void wsClose(wsFileP writer) {
    if (!writer) {
        return;
    }
    fclose(writer->file);
    free(writer->path);
    free(writer);
}

// The string belongs to the writer and is gone after wsClose.
const char *wsfileName(wsFileP writer) { return writer->path; }
