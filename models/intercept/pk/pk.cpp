/*
 * pk: the proxy-kernel semihosting library. It replaces every ecall with a system call served
 * on the host, in the convention of the RISC-V proxy kernel and Linux (number in a7, or t0 on
 * RV32E; arguments in a0-a5; result in a0, a negative errno on failure). It also starts the
 * program as an operating system would: argc, argv, envp and an empty auxv on a stack below
 * the top of writable memory, and a heap (brk) after the program.
 */
#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_rt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr Uns32 ECALL = 0x00000073;
constexpr Int64 AT_FDCWD = -100;
constexpr Uns32 MAX_FILES = 64;
constexpr Addr PAGE = 4096;

// Linux open flags of the program.
constexpr Uns32 L_O_ACCMODE = 3, L_O_CREAT = 0x40, L_O_EXCL = 0x80, L_O_TRUNC = 0x200,
                L_O_APPEND = 0x400;

enum Sys : Uns32 {
    SYS_unlinkat = 35,
    SYS_openat = 56,
    SYS_close = 57,
    SYS_lseek = 62,
    SYS_read = 63,
    SYS_write = 64,
    SYS_fstat = 80,
    SYS_exit = 93,
    SYS_exit_group = 94,
    SYS_clock_gettime = 113,
    SYS_times = 153,
    SYS_gettimeofday = 169,
    SYS_brk = 214,
    SYS_open = 1024,
    SYS_unlink = 1026,
    SYS_stat = 1038,
    SYS_lstat = 1039,
};

struct pkParams {
    const char *const *userargv;
    Uns8 userargvSet;
    const char *const *userenvp;
    Uns8 userenvpSet;
};

struct pkFile {
    Int32 host;        // host descriptor, -1 when free
    Int32 reopenFlags; // library open flags that open the file again as it is now
    std::string *path; // the host path it was opened by (absolute when it could be resolved)
};

struct pkObject {
    Bool started;
    Uns32 xlen;
    Bool embedded; // RV32E: the number is in t0
    memDomainP domain;
    Addr busMask; // the highest address of the data domain
    vmiRegInfoCP a[6], a7, t0, sp;
    Addr brkStart, brk;
    pkFile files[MAX_FILES];
    std::vector<Uns32> *warned; // unknown call numbers already reported
    std::vector<std::string> *argv; // the lists given by the pointer formals, or null
    std::vector<std::string> *envp;
};

pkObject *objectOf(vmiosObjectP object) { return reinterpret_cast<pkObject *>(object); }

Uns64 readReg(vmiProcessorP processor, pkObject *pk, vmiRegInfoCP reg) {
    Uns64 value = 0;
    vmirtRegRead(processor, reg, &value);
    return pk->xlen == 32 ? value & 0xffffffffull : value;
}

Int64 signedArg(pkObject *pk, Uns64 value) {
    return pk->xlen == 32 ? (Int64)(Int32)value : (Int64)value;
}

void writeReg(vmiProcessorP processor, pkObject *pk, vmiRegInfoCP reg, Uns64 value) {
    if (pk->xlen == 32) {
        Uns32 v = (Uns32)value;
        vmirtRegWrite(processor, reg, &v);
    } else {
        vmirtRegWrite(processor, reg, &value);
    }
}

// What a kernel checks before it copies from or to a program: the range is not at address 0,
// lies inside the bus and gives the program the access on every page. Address 0 is never a
// program's object, even where memory is there.
bool accessible(pkObject *pk, Addr address, Uns64 bytes, Uns32 priv) {
    if (!bytes)
        return true;
    Addr last = address + bytes - 1;
    if (!address || last < address || last > pk->busMask)
        return false;
    for (Addr a = address;; a = (a & ~(PAGE - 1)) + PAGE) {
        if ((vmirtGetDomainPrivileges(pk->domain, a) & priv) != priv)
            return false;
        if ((last & ~(PAGE - 1)) == (a & ~(PAGE - 1)))
            break;
    }
    return (vmirtGetDomainPrivileges(pk->domain, last) & priv) == priv;
}

// False when the program's memory cannot take the bytes: the call then fails with EFAULT.
bool writeMemory(pkObject *pk, Addr address, const void *data, Uns32 bytes) {
    return accessible(pk, address, bytes, VMI_PRIV_W) &&
           vmirtWriteNByteDomain(pk->domain, address, data, bytes, nullptr, VMI_AA_ARTEFACT) ==
               VMI_MAP_FULL;
}

bool writeWord(pkObject *pk, Addr address, Uns64 value) {
    if (pk->xlen == 32) {
        Uns32 v = (Uns32)value;
        return writeMemory(pk, address, &v, 4);
    }
    return writeMemory(pk, address, &value, 8);
}

// A record of XLEN-wide words, written whole or not at all.
bool writeWords(pkObject *pk, Addr address, const Uns64 *values, Uns32 count) {
    Uns8 record[4 * 8];
    Uns32 word = pk->xlen / 8;
    for (Uns32 i = 0; i < count; i++)
        memcpy(record + i * word, &values[i], word);
    return writeMemory(pk, address, record, count * word);
}

constexpr Uns32 PATH_LIMIT = 4096; // bytes of a path with its NUL, as Linux allows

// The NUL-terminated path at address in the program's memory: 0 with the text, or the
// negative errno of the call (EFAULT for memory the program cannot read, ENAMETOOLONG).
Int64 readPath(pkObject *pk, Addr address, std::string *path) {
    path->clear();
    for (Uns32 i = 0; i < PATH_LIMIT; i++) {
        Addr a = address + i;
        if ((i == 0 || (a & (PAGE - 1)) == 0) && !accessible(pk, a, 1, VMI_PRIV_R))
            return -EFAULT;
        char c;
        if (vmirtReadNByteDomain(pk->domain, a, &c, 1, nullptr, VMI_AA_ARTEFACT) != VMI_MAP_FULL)
            return -EFAULT;
        if (!c)
            return 0;
        *path += c;
    }
    return -ENAMETOOLONG;
}

Int64 errnoResult() { return -(Int64)(errno ? errno : EIO); }

// --- start-up -----------------------------------------------------------------------------

bool writable(pkObject *pk, Addr address) {
    return vmirtGetDomainPrivileges(pk->domain, address) & VMI_PRIV_W;
}

// From a writable address, the highest writable address reached by doubling steps and then
// halving them: memory is backed lazily, so writable memory reaches beyond what is mapped yet.
Addr extendWritable(pkObject *pk, Addr from, Addr limit) {
    Addr step = PAGE;
    while (step && limit - from >= step && writable(pk, from + step)) {
        from += step;
        step <<= 1;
    }
    for (; step; step >>= 1)
        if (limit - from >= step && writable(pk, from + step))
            from += step;
    return from;
}

// The highest writable byte of the data domain below 2^XLEN, or 0 when there is none.
Addr topOfWritable(pkObject *pk) {
    Uns32 bits = vmirtGetDomainAddressBits(pk->domain);
    if (bits > pk->xlen)
        bits = pk->xlen;
    Addr limit = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    if (writable(pk, limit))
        return limit;
    Addr top = 0, low = 0, high = limit;
    // Each call finds the next mapped region between low and high.
    while (vmirtGetNextMappedRange(pk->domain, &low, &high)) {
        Addr end = high > limit ? limit : high;
        if (writable(pk, end))
            top = extendWritable(pk, end, limit);
        if (end >= limit)
            break;
        low = end + 1;
        high = limit;
    }
    return top;
}

const char *programPath(vmiProcessorP processor) {
    vmiSymbolFileCP file = vmirtNextSymbolFile(processor, nullptr);
    const char *name = file ? vmirtGetSymbolFileName(file) : nullptr;
    return name ? name : "program";
}

// argc, argv, envp and an empty auxv, 16-byte aligned; sp points at argc.
void buildStack(vmiProcessorP processor, pkObject *pk) {
    Addr top = topOfWritable(pk);
    if (!top) {
        vmiMessage("E", "PK_NSTK", "No writable memory for the program stack");
        return;
    }
    std::vector<const char *> argv, envp;
    if (pk->argv)
        for (const std::string &a : *pk->argv)
            argv.push_back(a.c_str());
    else
        argv.push_back(programPath(processor));
    if (pk->envp)
        for (const std::string &e : *pk->envp)
            envp.push_back(e.c_str());
    Uns32 word = pk->xlen / 8;
    // Strings at the top, pointers below them.
    Addr strings = (top + 1) & ~15ull;
    std::vector<Addr> argvAddr, envpAddr;
    auto place = [&](const char *text) {
        Uns32 length = (Uns32)strlen(text) + 1;
        strings -= length;
        writeMemory(pk, strings, text, length);
        return strings;
    };
    for (const char *a : argv)
        argvAddr.push_back(place(a));
    for (const char *e : envp)
        envpAddr.push_back(place(e));
    Uns32 words = 1 + (Uns32)argv.size() + 1 + (Uns32)envp.size() + 1 + 2;
    Addr sp = (strings - (Addr)words * word) & ~15ull;
    Addr p = sp;
    writeWord(pk, p, argv.size());
    p += word;
    for (Addr a : argvAddr)
        writeWord(pk, p, a), p += word;
    writeWord(pk, p, 0), p += word;
    for (Addr e : envpAddr)
        writeWord(pk, p, e), p += word;
    writeWord(pk, p, 0), p += word;
    writeWord(pk, p, 0), p += word; // AT_NULL
    writeWord(pk, p, 0);
    writeReg(processor, pk, pk->sp, sp);
}

// The heap starts at the first page after the program.
void initBrk(vmiProcessorP processor, pkObject *pk) {
    Addr end = 0;
    if (!vmirtAddressLookup(processor, "_end", &end) &&
        !vmirtAddressLookup(processor, "end", &end)) {
        for (vmiSymbolCP s = vmirtNextSymbolByAddr(processor, nullptr); s;
             s = vmirtNextSymbolByAddr(processor, s)) {
            Addr a = vmirtGetSymbolAddr(s) + vmirtGetSymbolSize(s);
            if (a > end)
                end = a;
        }
    }
    pk->brkStart = pk->brk = (end + PAGE - 1) & ~(PAGE - 1);
}

// As an operating system does for its programs, the floating-point state is switched on
// (mstatus.FS Initial) when the processor has F.
void enableFloatingPoint(vmiProcessorP processor, pkObject *pk) {
    vmiRegInfoCP misa = vmirtGetRegByName(processor, "misa");
    vmiRegInfoCP mstatus = vmirtGetRegByName(processor, "mstatus");
    if (!misa || !mstatus || !(readReg(processor, pk, misa) & (1u << ('F' - 'A'))))
        return;
    Uns64 value = readReg(processor, pk, mstatus);
    if (!(value & (3u << 13)))
        writeReg(processor, pk, mstatus, value | (1u << 13));
}

void start(vmiProcessorP processor, pkObject *pk) {
    if (pk->started)
        return;
    pk->started = true;
    buildStack(processor, pk);
    initBrk(processor, pk);
    enableFloatingPoint(processor, pk);
}

// --- the argument and environment lists ------------------------------------------------------

// The pointer formals hold host addresses of NULL-ended lists of strings. The product sets
// them from --argv and --envp, but an --override sets any number: the lists are therefore
// copied only through reads that fail cleanly (a write to a pipe from memory the process
// cannot read fails with EFAULT instead of a signal), and a list that is not readable, or
// larger than a program's arguments can be, is refused.
class hostReader {
  public:
    hostReader() : ok_(pipe(fds_) == 0) {}
    ~hostReader() {
        if (ok_) {
            close(fds_[0]);
            close(fds_[1]);
        }
    }
    // Copies bytes (at most a page, within one page) from address; false where unreadable.
    bool read(const void *address, void *buffer, size_t bytes) {
        if (!ok_ || ssize_t(bytes) != write(fds_[1], address, bytes))
            return false;
        return ::read(fds_[0], buffer, bytes) == ssize_t(bytes);
    }
    bool ok() const { return ok_; }

  private:
    int fds_[2];
    bool ok_;
};

constexpr size_t LIST_TEXT_LIMIT = 1u << 20;  // bytes of all the strings of one list
constexpr size_t LIST_ENTRY_LIMIT = 1u << 16; // entries of one list

bool copyHostString(hostReader &reader, const char *text, std::string *out, size_t limit) {
    out->clear();
    uintptr_t address = reinterpret_cast<uintptr_t>(text);
    while (out->size() <= limit) {
        size_t bytes = PAGE - (address & (PAGE - 1));
        // One byte proves the page readable; the string is then measured in place, reading no
        // further than its end (a whole-page copy would read past the object it belongs to).
        char first;
        if (!reader.read(reinterpret_cast<const void *>(address), &first, 1))
            return false;
        const char *chunk = reinterpret_cast<const char *>(address);
        size_t length = strnlen(chunk, bytes);
        out->append(chunk, length);
        if (length < bytes)
            return out->size() <= limit;
        address += bytes;
    }
    return false;
}

// A copy of the list at list, or null (with an error naming the formal) when it is not a
// readable list of strings.
std::vector<std::string> *copyHostList(const char *formal, const char *const *list) {
    hostReader reader;
    auto *copy = new std::vector<std::string>;
    size_t text = 0;
    for (const char *const *entry = list; reader.ok(); entry++) {
        const char *string = nullptr;
        if (copy->size() >= LIST_ENTRY_LIMIT || !reader.read(entry, &string, sizeof string))
            break;
        if (!string)
            return copy;
        std::string value;
        if (!copyHostString(reader, string, &value, LIST_TEXT_LIMIT - text))
            break;
        text += value.size() + 1;
        copy->push_back(std::move(value));
    }
    delete copy;
    vmiMessage("E", "PK_LIST",
               "The parameter %s (%p) is not a readable list of strings ending with a null "
               "pointer (of at most %zu strings and %zu bytes); it is ignored (give the "
               "program's arguments and environment with --argv and --envp)",
               formal, static_cast<const void *>(list), LIST_ENTRY_LIMIT, LIST_TEXT_LIMIT);
    return nullptr;
}

// --- system calls ----------------------------------------------------------------------------

// The most one read or write moves, as in Linux: the rest is for the program's next call.
constexpr Uns64 MAX_TRANSFER = 0x7ffff000;

// The buffer of read or write: as a kernel does, only its range and its first byte are checked
// here; the host services end the transfer with EFAULT where the memory ends, so a call that
// moves fewer bytes than the buffer could hold still works.
bool bufferAccessible(pkObject *pk, Addr buffer, Uns64 bytes, Uns32 priv) {
    Addr last = buffer + bytes - 1;
    return last >= buffer && last <= pk->busMask && accessible(pk, buffer, 1, priv);
}

Int32 hostFd(pkObject *pk, Int64 fd) {
    if (fd < 0 || fd >= MAX_FILES)
        return -1;
    return pk->files[fd].host;
}

Int64 sysWrite(vmiProcessorP processor, pkObject *pk, Int64 fd, Addr buffer, Uns64 bytes) {
    Int32 host = hostFd(pk, fd);
    if (host < 0)
        return -EBADF;
    if (bytes && !bufferAccessible(pk, buffer, bytes, VMI_PRIV_R))
        return -EFAULT;
    errno = 0;
    Int64 n = vmiosWrite(processor, host, pk->domain, buffer, std::min(bytes, MAX_TRANSFER));
    return n < 0 ? errnoResult() : n;
}

Int64 sysRead(vmiProcessorP processor, pkObject *pk, Int64 fd, Addr buffer, Uns64 bytes) {
    Int32 host = hostFd(pk, fd);
    if (host < 0)
        return -EBADF;
    if (bytes && !bufferAccessible(pk, buffer, bytes, VMI_PRIV_W))
        return -EFAULT;
    errno = 0;
    Int64 n = vmiosRead(processor, host, pk->domain, buffer, std::min(bytes, MAX_TRANSFER));
    return n < 0 ? errnoResult() : n;
}

Int64 sysOpen(vmiProcessorP processor, pkObject *pk, Addr pathAddress, Uns64 flags, Uns64 mode) {
    std::string path;
    if (Int64 error = readPath(pk, pathAddress, &path))
        return error;
    Uns32 free = 3;
    while (free < MAX_FILES && pk->files[free].host >= 0)
        free++;
    if (free == MAX_FILES)
        return -EMFILE;
    // O_EXCL is emulated: the host services know no such flag.
    if ((flags & L_O_CREAT) && (flags & L_O_EXCL)) {
        vmiosStatBuf status;
        if (vmiosStat(processor, path.c_str(), &status) == 0)
            return -EEXIST;
    }
    Int32 libraryFlags = (Int32)(flags & L_O_ACCMODE);
    if (flags & L_O_APPEND)
        libraryFlags |= VMIOS_O_APPEND;
    if (flags & L_O_CREAT)
        libraryFlags |= VMIOS_O_CREAT;
    if (flags & L_O_TRUNC)
        libraryFlags |= VMIOS_O_TRUNC;
    errno = 0;
    Int32 host = vmiosOpen(processor, path.c_str(), libraryFlags, (Int32)mode);
    if (host < 0)
        return errnoResult();
    pk->files[free].host = host;
    pk->files[free].reopenFlags = libraryFlags & ~(VMIOS_O_CREAT | VMIOS_O_TRUNC);
    char *absolute = realpath(path.c_str(), nullptr);
    pk->files[free].path = new std::string(absolute ? absolute : path);
    std::free(absolute);
    return free;
}

Int64 sysClose(vmiProcessorP processor, pkObject *pk, Int64 fd) {
    Int32 host = hostFd(pk, fd);
    if (host < 0)
        return -EBADF;
    // The standard streams are the simulator's own.
    if (fd <= 2)
        return 0;
    pk->files[fd].host = -1;
    delete pk->files[fd].path;
    pk->files[fd].path = nullptr;
    errno = 0;
    return vmiosClose(processor, host) < 0 ? errnoResult() : 0;
}

Int64 sysLseek(vmiProcessorP processor, pkObject *pk, Int64 fd, Int64 offset, Uns64 whence) {
    Int32 host = hostFd(pk, fd);
    if (host < 0)
        return -EBADF;
    if (fd <= 2)
        return -ESPIPE;
    errno = 0;
    Int64 result = vmiosLSeek(processor, host, offset, (Int32)whence);
    return result < 0 ? errnoResult() : result;
}

// The program's struct stat: the Linux layout for system call 80 (asm-generic stat, and
// stat64 on RV32), with the times as longs of the XLEN.
bool writeStat(pkObject *pk, Addr address, const vmiosStatBuf &s) {
    Uns8 record[128] = {};
    auto put = [&](Uns32 offset, Uns64 value, Uns32 bytes) {
        memcpy(record + offset, &value, bytes);
    };
    // The engine's kinds (0x4000 directory, 0x1000 regular file) become the Linux ones; the
    // character devices pk makes for fds 0-2 already are.
    Uns32 kind = s.mode & 0xf000;
    Uns32 mode = (kind == 0x1000 ? 0x8000 : kind) | (s.mode & 07777);
    put(16, mode, 4);       // st_mode
    put(20, 1, 4);          // st_nlink
    put(48, s.size, 8);     // st_size
    put(56, s.blksize, 4);  // st_blksize
    put(64, s.blocks, 8);   // st_blocks
    Uns32 t = pk->xlen / 8; // st_atime, st_mtime, st_ctime and their nanoseconds
    put(72, s.atime, t);
    put(72 + 2 * t, s.mtime, t);
    put(72 + 4 * t, s.ctime, t);
    Uns32 size = 72 + 6 * t + 8;
    return writeMemory(pk, address, record, size);
}

// Status of the standard streams: character devices.
vmiosStatBuf deviceStatus() {
    vmiosStatBuf s = {};
    s.mode = 0x2000 | 0620;
    s.blksize = 1024;
    return s;
}

Int64 sysFstat(vmiProcessorP processor, pkObject *pk, Int64 fd, Addr address) {
    Int32 host = hostFd(pk, fd);
    if (host < 0)
        return -EBADF;
    vmiosStatBuf s = deviceStatus();
    if (fd > 2) {
        errno = 0;
        if (vmiosFStat(processor, host, &s) < 0)
            return errnoResult();
    }
    return writeStat(pk, address, s) ? 0 : -EFAULT;
}

Int64 sysStat(vmiProcessorP processor, pkObject *pk, Addr pathAddress, Addr address, Bool link) {
    std::string path;
    if (Int64 error = readPath(pk, pathAddress, &path))
        return error;
    vmiosStatBuf s;
    errno = 0;
    Int32 r =
        link ? vmiosLStat(processor, path.c_str(), &s) : vmiosStat(processor, path.c_str(), &s);
    if (r < 0)
        return errnoResult();
    return writeStat(pk, address, s) ? 0 : -EFAULT;
}

Int64 sysUnlink(vmiProcessorP processor, pkObject *pk, Addr pathAddress) {
    std::string path;
    if (Int64 error = readPath(pk, pathAddress, &path))
        return error;
    errno = 0;
    return vmiosUnlink(processor, path.c_str()) < 0 ? errnoResult() : 0;
}

// brk: the heap may grow into writable memory below the stack; a failed request leaves it. The
// memory is asked for as whole ranges, so that a request far away costs no more than a near one.
Int64 sysBrk(vmiProcessorP processor, pkObject *pk, Addr request) {
    if (request < pk->brkStart)
        return (Int64)pk->brk;
    Addr sp = readReg(processor, pk, pk->sp);
    if (request >= sp)
        return (Int64)pk->brk;
    Addr low = pk->brk & ~(PAGE - 1);
    if (request > low) {
        Addr high = request - 1;
        if (vmirtGetDomainMapped(pk->domain, low, high) != 2 || !writable(pk, low) ||
            !writable(pk, high))
            return (Int64)pk->brk;
        // Each region of memory that has storage already keeps its own privileges.
        for (Addr a = low, h = high; vmirtGetNextMappedRange(pk->domain, &a, &h);) {
            if (!writable(pk, a < low ? low : a))
                return (Int64)pk->brk;
            if (h >= high)
                break;
            a = h + 1;
            h = high;
        }
    }
    pk->brk = request;
    return (Int64)pk->brk;
}

// Simulated time: runs repeat exactly.
void simulatedTime(vmiProcessorP processor, Uns64 *seconds, Uns64 *nanoseconds) {
    double now = vmirtGetLocalTime(processor);
    *seconds = (Uns64)now;
    *nanoseconds = (Uns64)((now - (double)*seconds) * 1e9);
}

// The clocks Linux has (10 is unused); all of them read the simulated time here.
bool knownClock(Int64 clock) { return clock >= 0 && clock <= 11 && clock != 10; }

// times and gettimeofday take a null record as no record; clock_gettime needs one, as in
// Linux.
Int64 sysTime(vmiProcessorP processor, pkObject *pk, Uns32 number, Addr address) {
    Uns64 seconds, nanoseconds;
    simulatedTime(processor, &seconds, &nanoseconds);
    if (number == SYS_times) {
        Uns64 ticks = seconds * 100 + nanoseconds / 10000000;
        Uns64 record[4] = {ticks, 0, 0, 0};
        if (address && !writeWords(pk, address, record, 4))
            return -EFAULT;
        return (Int64)ticks;
    }
    if (!address && number == SYS_gettimeofday)
        return 0;
    Uns64 record[2] = {seconds, number == SYS_gettimeofday ? nanoseconds / 1000 : nanoseconds};
    return writeWords(pk, address, record, 2) ? 0 : -EFAULT;
}

void exitProgram(vmiProcessorP processor, Int64 status) {
    Int32 code = (Int32)status;
    if (code != 0)
        vmiMessage("E", "PK_EXIT", "Program exited with status %d", code);
    vmirtFinish(code);
}

void ecall(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, const char *name,
           void *userData, Bool atOpaqueIntercept) {
    pkObject *pk = objectOf(object);
    start(processor, pk);
    Uns32 number = (Uns32)readReg(processor, pk, pk->embedded ? pk->t0 : pk->a7);
    Uns64 a[6];
    for (Uns32 i = 0; i < 6; i++)
        a[i] = readReg(processor, pk, pk->a[i]);
    Int64 result;
    switch (number) {
    case SYS_exit:
    case SYS_exit_group:
        exitProgram(processor, signedArg(pk, a[0]));
        return;
    case SYS_read:
        result = sysRead(processor, pk, signedArg(pk, a[0]), a[1], a[2]);
        break;
    case SYS_write:
        result = sysWrite(processor, pk, signedArg(pk, a[0]), a[1], a[2]);
        break;
    case SYS_openat:
        result =
            signedArg(pk, a[0]) == AT_FDCWD ? sysOpen(processor, pk, a[1], a[2], a[3]) : -EBADF;
        break;
    case SYS_open:
        result = sysOpen(processor, pk, a[0], a[1], a[2]);
        break;
    case SYS_close:
        result = sysClose(processor, pk, signedArg(pk, a[0]));
        break;
    case SYS_lseek:
        result = sysLseek(processor, pk, signedArg(pk, a[0]), signedArg(pk, a[1]), a[2]);
        break;
    case SYS_fstat:
        result = sysFstat(processor, pk, signedArg(pk, a[0]), a[1]);
        break;
    case SYS_stat:
        result = sysStat(processor, pk, a[0], a[1], false);
        break;
    case SYS_lstat:
        result = sysStat(processor, pk, a[0], a[1], true);
        break;
    case SYS_unlink:
        result = sysUnlink(processor, pk, a[0]);
        break;
    case SYS_unlinkat:
        result = signedArg(pk, a[0]) != AT_FDCWD ? -EBADF
                 : a[2]                          ? -EINVAL
                                                 : sysUnlink(processor, pk, a[1]);
        break;
    case SYS_brk:
        result = sysBrk(processor, pk, a[0]);
        break;
    case SYS_gettimeofday:
        result = sysTime(processor, pk, number, a[0]);
        break;
    case SYS_clock_gettime:
        result = knownClock(signedArg(pk, a[0])) ? sysTime(processor, pk, number, a[1]) : -EINVAL;
        break;
    case SYS_times:
        result = sysTime(processor, pk, number, a[0]);
        break;
    default:
        if (std::find(pk->warned->begin(), pk->warned->end(), number) == pk->warned->end()) {
            pk->warned->push_back(number);
            vmiMessage("W", "PK_USC", "Unsupported system call %u - returning -ENOSYS", number);
        }
        result = -ENOSYS;
        break;
    }
    writeReg(processor, pk, pk->a[0], (Uns64)result);
}

vmiosInterceptFn morph(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, Uns8 slotOffset,
                       Bool firstInBlock, Bool trace, Bool *replace, const char **name,
                       void **userData) {
    // ecall is a 4-byte instruction: its second parcel is read only when the first says so.
    if (vmirtFetch2Byte(processor, thisPC) != (ECALL & 0xffff) ||
        !vmirtIsExecutable(processor, thisPC + 2) ||
        vmirtFetch2Byte(processor, thisPC + 2) != (ECALL >> 16))
        return nullptr;
    *replace = true;
    *name = "ecall";
    return ecall;
}

vmiRegInfoCP reg(vmiProcessorP processor, const char *name) {
    vmiRegInfoCP r = vmirtGetRegByName(processor, name);
    if (!r)
        vmiAbort("PK_REG", "processor has no register %s", name);
    return r;
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP parent,
                 void *parameterValues) {
    pkObject *pk = objectOf(object);
    const pkParams *params = static_cast<const pkParams *>(parameterValues);
    static const char *const argNames[6] = {"a0", "a1", "a2", "a3", "a4", "a5"};
    for (Uns32 i = 0; i < 6; i++)
        pk->a[i] = reg(processor, argNames[i]);
    pk->a7 = vmirtGetRegByName(processor, "a7");
    pk->t0 = reg(processor, "t0");
    pk->sp = reg(processor, "sp");
    pk->embedded = pk->a7 == nullptr;
    vmiRegInfoCP pc = reg(processor, "pc");
    pk->xlen = pc->bits;
    pk->domain = vmirtGetProcessorDataDomain(processor);
    Uns32 bits = vmirtGetDomainAddressBits(pk->domain);
    pk->busMask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    pk->argv = params->userargvSet && params->userargv ? copyHostList("userargv", params->userargv)
                                                       : nullptr;
    pk->envp = params->userenvpSet && params->userenvp ? copyHostList("userenvp", params->userenvp)
                                                       : nullptr;
    pk->warned = new std::vector<Uns32>;
    for (Uns32 i = 0; i < MAX_FILES; i++)
        pk->files[i].host = -1;
    pk->files[0].host = vmiosGetStdin();
    pk->files[1].host = vmiosGetStdout();
    pk->files[2].host = vmiosGetStderr();
    // The program is loaded when the library is made; it starts from here.
    start(processor, pk);
}

void destructor(vmiProcessorP processor, vmiosObjectP object) {
    pkObject *pk = objectOf(object);
    for (Uns32 i = 3; i < MAX_FILES; i++) {
        if (pk->files[i].host >= 0)
            vmiosClose(processor, pk->files[i].host);
        delete pk->files[i].path;
        pk->files[i].path = nullptr;
    }
    delete pk->warned;
    pk->warned = nullptr;
    delete pk->argv;
    pk->argv = nullptr;
    delete pk->envp;
    pk->envp = nullptr;
}

// Save and restore: the heap break, how far the program has read standard input (when it is a
// file), the program's open files (path, how to open them again and the position) and the call
// numbers already warned about. A restore reads everything first and changes the library only
// once the whole record has been read and every file reopened.
struct savedFile {
    Int32 fd;
    Int32 reopenFlags;
    Int64 position;
};
constexpr Uns32 MAX_SAVED_PATH = 4096;

void save(vmiProcessorP processor, vmiosObjectP object, vmiSaveContextP cxt, Uns32 version) {
    pkObject *pk = objectOf(object);
    Uns8 started = pk->started ? 1 : 0;
    vmirtSave(cxt, "PK_STARTED", &started, 1);
    vmirtSave(cxt, "PK_BRK_START", &pk->brkStart, 8);
    vmirtSave(cxt, "PK_BRK", &pk->brk, 8);
    // -1 where standard input cannot seek (a pipe, a terminal).
    Int64 input = pk->files[0].host >= 0 ? vmiosLSeek(processor, pk->files[0].host, 0, SEEK_CUR)
                                         : -1;
    vmirtSave(cxt, "PK_STDIN_POSITION", &input, 8);
    for (Uns32 fd = 3; fd < MAX_FILES; fd++) {
        const pkFile &f = pk->files[fd];
        if (f.host < 0 || !f.path)
            continue;
        savedFile record = {(Int32)fd, f.reopenFlags, vmiosLSeek(processor, f.host, 0, SEEK_CUR)};
        vmirtSaveElement(cxt, "PK_FILE", "PK_FILES_END", &record, sizeof record);
        Uns32 length = (Uns32)f.path->size();
        vmirtSave(cxt, "PK_PATH_LENGTH", &length, 4);
        vmirtSave(cxt, "PK_PATH", f.path->data(), length);
    }
    vmirtSaveElement(cxt, "PK_FILE", "PK_FILES_END", nullptr, 0);
    for (Uns32 number : *pk->warned)
        vmirtSaveElement(cxt, "PK_WARNED", "PK_WARNED_END", &number, 4);
    vmirtSaveElement(cxt, "PK_WARNED", "PK_WARNED_END", nullptr, 0);
}

void restore(vmiProcessorP processor, vmiosObjectP object, vmiRestoreContextP cxt,
             Uns32 version) {
    pkObject *pk = objectOf(object);
    Uns8 started = 0;
    Addr brkStart = 0, brk = 0;
    vmirtRestore(cxt, "PK_STARTED", &started, 1);
    vmirtRestore(cxt, "PK_BRK_START", &brkStart, 8);
    vmirtRestore(cxt, "PK_BRK", &brk, 8);
    Int64 input = -1;
    vmirtRestore(cxt, "PK_STDIN_POSITION", &input, 8);
    std::vector<std::pair<savedFile, std::string>> files;
    savedFile record;
    Uns32 result;
    while ((result = vmirtRestoreElement(cxt, "PK_FILE", "PK_FILES_END", &record, sizeof record)) ==
           1) {
        Uns32 length = 0;
        if (!vmirtRestore(cxt, "PK_PATH_LENGTH", &length, 4))
            return;
        if (length == 0 || length > MAX_SAVED_PATH || record.fd < 3 ||
            record.fd >= (Int32)MAX_FILES) {
            vmiMessage("F", "PK_RSF",
                       "Saved open file %d with a path of %u bytes is not valid - terminating "
                       "restore",
                       record.fd, length);
        }
        std::string path(length, '\0');
        if (!vmirtRestore(cxt, "PK_PATH", path.data(), length))
            return;
        // Files are saved as they can be opened again, never to be made or cut short: a record
        // that asks for more could truncate or create any file the user can write.
        if ((record.reopenFlags & ~(Int32)(L_O_ACCMODE | VMIOS_O_APPEND)) ||
            (record.reopenFlags & L_O_ACCMODE) == L_O_ACCMODE) {
            vmiMessage("F", "PK_RSFL",
                       "Saved open file %d '%s' asks to be opened with flags 0x%x, which a saved "
                       "file never has - terminating restore",
                       record.fd, path.c_str(), (unsigned)record.reopenFlags);
        }
        files.push_back({record, path});
    }
    if (result != 2)
        return;
    std::vector<Uns32> warned;
    Uns32 number;
    while ((result = vmirtRestoreElement(cxt, "PK_WARNED", "PK_WARNED_END", &number, 4)) == 1)
        warned.push_back(number);
    if (result != 2)
        return;

    // The record is whole: reopen the files, then take the state over.
    std::vector<Int32> hosts;
    for (auto &[saved, path] : files) {
        errno = 0;
        Int32 host = vmiosOpen(processor, path.c_str(), saved.reopenFlags, 0);
        if (host < 0 || vmiosLSeek(processor, host, saved.position, SEEK_SET) != saved.position) {
            vmiMessage("F", "PK_RSOF",
                       "The program's file %d '%s' cannot be opened again at position %lld: %s - "
                       "terminating restore",
                       saved.fd, path.c_str(), (long long)saved.position,
                       strerror(errno ? errno : EIO));
        }
        hosts.push_back(host);
    }
    for (Uns32 fd = 3; fd < MAX_FILES; fd++) {
        if (pk->files[fd].host >= 0)
            vmiosClose(processor, pk->files[fd].host);
        delete pk->files[fd].path;
        pk->files[fd] = {-1, 0, nullptr};
    }
    for (size_t i = 0; i < files.size(); i++) {
        pkFile &f = pk->files[files[i].first.fd];
        f.host = hosts[i];
        f.reopenFlags = files[i].first.reopenFlags;
        f.path = new std::string(files[i].second);
    }
    // Standard input goes on where the saved run had read it to, when it is a file here too.
    Int32 in = pk->files[0].host;
    if (input > 0 && in >= 0 && vmiosLSeek(processor, in, input, SEEK_SET) != input) {
        vmiMessage("W", "PK_RSIN",
                   "Standard input cannot be moved to byte %lld, where the saved program had "
                   "read it to: the program reads it from where it stands",
                   (long long)input);
    }
    pk->started = started != 0;
    pk->brkStart = brkStart;
    pk->brk = brk;
    *pk->warned = warned;
}

Uns32 paramSize(vmiProcessorP processor, const void *attrs, vmiosObjectP parent) {
    return sizeof(pkParams);
}

const vmiParamSpec params[] = {
    {"userargv",
     VMI_PT_PTR,
     0,
     offsetof(pkParams, userargv),
     offsetof(pkParams, userargvSet),
     "The program's argument list (argv), ending with a null pointer",
     nullptr,
     nullptr,
     {}},
    {"userenvp",
     VMI_PT_PTR,
     0,
     offsetof(pkParams, userenvp),
     offsetof(pkParams, userenvpSet),
     "The program's environment list (envp), ending with a null pointer",
     nullptr,
     nullptr,
     {}},
    {},
};

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "pk",
            .objectSize = sizeof(pkObject),
            .saveCB = save,
            .restoreCB = restore,
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .destructorCB = destructor,
            .morphCB = morph,
            .paramSpecs = params,
            .paramSizeCB = paramSize,
            .vlnv = {"riscv.zlk.org", "semihosting", "pk", "1.0"},
        },
    .intercepts = {{}},
};
