/*
 * Drives the code generator from tests: emitters run into a throwaway buffer, the placed bytes go
 * through binutils or into hex text, and process-wide state such as environment variables and
 * descriptor 1 is swapped for a while. assemble() puts the previous code buffer and platform data
 * back when the emitter is done. The two ensure functions do their setup once per process, so
 * tests can call them in whatever order they run.
 */
#include "i86_test_util.h"

#include "i86/host_decoder.h"
#include "i86/i86_init.h"

#include "common/pool.h"
#include "i86/reg_alloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

std::vector<uint8_t> assemble(const std::function<void()> &emitter, i86PlatformData *pd) {
    i86CodeBuffer cb{};
    i86CodeBuffer *previous = i86GetCodeBuffer();
    i86PlatformData *previousPD = i86CurrentPD;
    i86SetCodeBuffer(&cb);
    i86CurrentPD = pd;
    // The emitter starts with no register allocation carried over; unlike the buffer and platform
    // data, raCurrent is not put back afterwards.
    raEmptyContext(&raCurrent);
    emitter();
    std::vector<uint8_t> bytes(cb.nativeSize + 16);
    emitCode(&cb, bytes.data(), pd ? pd->libBase : nullptr);
    // Drops the 16 spare bytes, so the caller sees exactly nativeSize bytes.
    bytes.resize(cb.nativeSize);
    i86FreeThingList(cb.thingFirst, cb.thingLast);
    i86SetCodeBuffer(previous);
    i86CurrentPD = previousPD;
    return bytes;
}

void ensureHostDecoder() {
    static bool built = false;
    if (!built) {
        i86CreateDecode();
        built = true;
    }
}

std::vector<std::string> objdump(const std::vector<uint8_t> &bytes,
                                 std::vector<unsigned> *offsets) {
    char path[] = "/tmp/i86objXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
    std::string cmd = std::string("objdump -D -b binary -mi386:x86-64 ") + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<std::string> lines;
    char buf[512];
    bool started = false;
    while (p && fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        // Instructions follow the section header; the banner printed before it is dropped.
        if (line.find("<.data>:") != std::string::npos) {
            started = true;
            continue;
        }
        if (!started)
            continue;
        // "   0:\t48 c7 c0 ff ff ff ff \tmov    $0x...,%rax"
        size_t t1 = line.find('\t');
        if (t1 == std::string::npos)
            continue;
        size_t t2 = line.find('\t', t1 + 1);
        if (t2 == std::string::npos)
            continue; // continuation of a long byte list
        std::string text = line.substr(t2 + 1);
        // Parsing stops at the colon, so "1f:" gives 0x1f. One offset is appended per returned
        // line, which keeps both vectors in step if offsets starts empty.
        if (offsets)
            offsets->push_back((unsigned)strtoul(line.c_str(), nullptr, 16));
        std::istringstream in(text);
        std::string word, out;
        while (in >> word)
            out += (out.empty() ? "" : " ") + word;
        lines.push_back(out);
    }
    if (p)
        pclose(p);
    unlink(path);
    return lines;
}

std::string hexBytes(const std::vector<uint8_t> &bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%s%02x", s.empty() ? "" : " ", v);
        s += b;
    }
    return s;
}

std::vector<uint8_t> parseHex(const std::string &text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.push_back((uint8_t)strtoul(w.c_str(), nullptr, 16));
    return out;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    // setenv may invalidate the pointer from getenv, so the old value is copied first; had_ keeps
    // an unset variable apart from an empty one.
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (old)
        old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string captureStdout(const std::function<void()> &fn) {
    // Text buffered earlier must reach the real stdout; the flush after fn() likewise pushes its
    // output into the file before descriptor 1 is restored.
    fflush(stdout);
    int saved = dup(1);
    char path[] = "/tmp/i86outXXXXXX";
    int fd = mkstemp(path);
    dup2(fd, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    // Writes through descriptor 1 moved the offset that fd shares with it, so reading has to go
    // back to the start.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    close(fd);
    unlink(path);
    return text;
}

void ensureI86Init() {
    static bool done = false;
    if (!done) {
        memoryPoolP pool = memoryPoolCreate("i86 test", 0);
        memoryPoolSetBucket(pool, 1024); // records are given back
        i86Init(pool, nullptr);
        done = true;
    }
}
