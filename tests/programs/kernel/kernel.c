/*
 * The supervisor of kernel.h: start-up checks, the user address space, demand paging of the
 * linked-in user ELF file, system calls and the test services of ksys.h.
 */
#include "kernel.h"
#include "ksys.h"

typedef unsigned long ulong;
typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;
typedef ulong pte_t;

#define NO_PATTERNS __attribute__((optimize("no-tree-loop-distribute-patterns")))

/* The user program: an ELF file placed in this image by user.S. */
extern const uchar userImage[], userImageEnd[];
extern char kernelStack[];
extern pte_t sharedTable[];
extern char __kernel_end[];

/* Set by the probes of entry.S: where a fault of supervisor code resumes. */
ulong kernelFixup, probeFaulted;
ulong probeLoad(ulong address, ulong *value);
ulong probeCall(ulong target, ulong argument);
ulong sharedSetPte(ulong index, pte_t pte);
ulong sharedSetPteAt(pte_t *entry, pte_t pte, ulong fenced);
void trapReturn(void *frame) __attribute__((noreturn));

/* A word of this image that machine mode reads through MPRV at its high virtual address. */
const volatile ulong kernelWord = KERNEL_WORD;

struct frame {
    ulong x[32];
    ulong sepc, sstatus, pad[2];
};

/* ------------------------------------------------------------------------------------------ */
/* Output and the end of the run. */

static void putChar(int c) { __asm__ volatile(".insn i 0x0b, 0, x0, %0, 0" : : "r"(c)); }

static void putString(const char *s) {
    while (*s)
        putChar(*s++);
}

static void putHex(ulong value) {
    putString("0x");
    for (int shift = __riscv_xlen - 4; shift >= 0; shift -= 4)
        putChar("0123456789abcdef"[(value >> shift) & 15]);
}

static void putDecimal(long value) {
    char digits[24];
    int n = 0;
    ulong v = value < 0 ? -(ulong)value : (ulong)value;
    if (value < 0)
        putChar('-');
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        putChar(digits[--n]);
}

static void machineCall(ulong number, ulong a0, ulong a1, ulong a2, ulong *r0, ulong *r1) {
    register ulong x10 __asm__("a0") = a0;
    register ulong x11 __asm__("a1") = a1;
    register ulong x12 __asm__("a2") = a2;
    register ulong x17 __asm__("a7") = number;
    __asm__ volatile("ecall"
                     : "+r"(x10), "+r"(x11)
                     : "r"(x12), "r"(x17)
                     : "t0", "t1", "t2", "t3", "t4", "memory");
    *r0 = x10;
    *r1 = x11;
}

static void __attribute__((noreturn)) shutdown(ulong status) {
    ulong r0, r1;
    machineCall(MCALL_SHUTDOWN, status, 0, 0, &r0, &r1);
    for (;;) {
    }
}

/* A broken expectation of the supervisor itself: status 255. */
static void __attribute__((noreturn)) fail(const char *what, ulong value) {
    putString("kernel: FAIL ");
    putString(what);
    putChar(' ');
    putHex(value);
    putChar('\n');
    shutdown(255);
}

static void check(int ok, const char *what, ulong value) {
    if (!ok)
        fail(what, value);
}

/* ------------------------------------------------------------------------------------------ */
/* Memory. */

/* Word by word where both ends allow it: pages are cleared and copied often. */
static int wordAligned(const void *a, const void *b, unsigned long bytes) {
    return (((ulong)a | (ulong)b | bytes) & (sizeof(ulong) - 1)) == 0;
}

NO_PATTERNS void *memset(void *destination, int value, unsigned long bytes) {
    if (!value && wordAligned(destination, 0, bytes)) {
        for (ulong *d = destination; bytes; bytes -= sizeof(ulong))
            *d++ = 0;
        return destination;
    }
    uchar *d = destination;
    while (bytes--)
        *d++ = (uchar)value;
    return destination;
}

NO_PATTERNS void *memcpy(void *destination, const void *source, unsigned long bytes) {
    if (wordAligned(destination, source, bytes)) {
        ulong *d = destination;
        const ulong *s = source;
        for (; bytes; bytes -= sizeof(ulong))
            *d++ = *s++;
        return destination;
    }
    uchar *d = destination;
    const uchar *s = source;
    while (bytes--)
        *d++ = *s++;
    return destination;
}

static void *direct(ulong pa) {
    check(pa >= KERNEL_PA && pa - KERNEL_PA < DIRECT_SIZE, "no direct mapping of", pa);
    return (void *)(pa - KERNEL_PA + DIRECT_VA);
}

static ulong imagePA(const void *p) { return (ulong)p - KERNEL_VA + KERNEL_PA; }

static ulong poolNext;

static ulong allocPage(void) {
    check(poolNext < POOL_END, "out of pages at", poolNext);
    ulong pa = poolNext;
    poolNext += PAGE_SIZE;
    memset(direct(pa), 0, PAGE_SIZE);
    return pa;
}

static pte_t leaf(ulong pa, ulong flags) { return (pa >> 12) << 10 | flags; }
static ulong ptePA(pte_t pte) { return (pte >> 10) << 12; }
static ulong vpn(ulong va, int level) {
    return (va >> (12 + VPN_BITS * level)) & ((1ul << VPN_BITS) - 1);
}

/* The entry for va at level of the tables under root: tables missing on the way are made
   when make is set, else the result is null; so is it when a leaf above level is in the way. */
static pte_t *entryAt(ulong root, ulong va, int level, int make) {
    ulong table = root;
    for (int l = LEVELS - 1; l > level; l--) {
        pte_t *e = (pte_t *)direct(table) + vpn(va, l);
        if (!(*e & PTE_V)) {
            if (!make)
                return 0;
            *e = leaf(allocPage(), PTE_V);
        } else if (*e & (PTE_R | PTE_X)) {
            return 0;
        }
        table = ptePA(*e);
    }
    return (pte_t *)direct(table) + vpn(va, level);
}

/* The leaf that maps va, at whatever level, or null. */
static pte_t *leafOf(ulong root, ulong va) {
    ulong table = root;
    for (int l = LEVELS - 1; l >= 0; l--) {
        pte_t *e = (pte_t *)direct(table) + vpn(va, l);
        if (!(*e & PTE_V))
            return 0;
        if (*e & (PTE_R | PTE_X))
            return e;
        table = ptePA(*e);
    }
    return 0;
}

static void fenceAll(void) { __asm__ volatile("sfence.vma" : : : "memory"); }
static void fenceVA(ulong va) { __asm__ volatile("sfence.vma %0" : : "r"(va) : "memory"); }
static void fenceVAASID(ulong va, ulong asid) {
    __asm__ volatile("sfence.vma %0, %1" : : "r"(va), "r"(asid) : "memory");
}
static void fenceASID(ulong asid) {
    __asm__ volatile("sfence.vma zero, %0" : : "r"(asid) : "memory");
}

static ulong readSatp(void) {
    ulong v;
    __asm__ volatile("csrr %0, satp" : "=r"(v));
    return v;
}
static void writeSatp(ulong v) { __asm__ volatile("csrw satp, %0" : : "r"(v) : "memory"); }
static void setSstatus(ulong bits) { __asm__ volatile("csrs sstatus, %0" : : "r"(bits) : "memory"); }
static void clearSstatus(ulong bits) {
    __asm__ volatile("csrc sstatus, %0" : : "r"(bits) : "memory");
}

/* ------------------------------------------------------------------------------------------ */
/* The user program's ELF file. */

/* The header has the same fields for both classes, XLEN-sized where they are addresses. */
typedef struct {
    uchar ident[16];
    ushort type, machine;
    uint version;
    ulong entry, phoff, shoff;
    uint flags;
    ushort ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
} elfHeader;
#if __riscv_xlen == 64
typedef struct {
    uint type, flags;
    ulong offset, vaddr, paddr, filesz, memsz, align;
} elfSegment;
#define ELF_CLASS 2
#else
typedef struct {
    uint type;
    ulong offset, vaddr, paddr, filesz, memsz;
    uint flags, align;
} elfSegment;
#define ELF_CLASS 1
#endif
#define PT_LOAD 1
#define PF_X 1
#define PF_W 2
#define PF_R 4

static const elfHeader *image;

static const elfSegment *segment(int n) {
    return (const elfSegment *)(userImage + image->phoff + (ulong)n * image->phentsize);
}

static void checkImage(void) {
    image = (const elfHeader *)userImage;
    ulong size = (ulong)(userImageEnd - userImage);
    check(size >= sizeof(elfHeader) && image->ident[0] == 0x7f && image->ident[1] == 'E' &&
              image->ident[2] == 'L' && image->ident[3] == 'F' &&
              image->ident[4] == ELF_CLASS && image->machine == 243 &&
              image->phentsize == sizeof(elfSegment) &&
              image->phoff + (ulong)image->phnum * sizeof(elfSegment) <= size,
          "user image is not an ELF file of this XLEN, size", size);
    for (int n = 0; n < image->phnum; n++) {
        const elfSegment *s = segment(n);
        if (s->type == PT_LOAD)
            check(s->offset + s->filesz <= size && s->filesz <= s->memsz &&
                      s->vaddr + s->memsz <= USER_TOP && s->vaddr + s->memsz >= s->vaddr,
                  "user segment out of bounds at", s->vaddr);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* The user address space. */

static struct {
    ulong root;     /* physical address of the root table */
    ulong onFault;  /* where the user's next unexpected fault resumes, or 0 */
    ulong repeatVA; /* the last page that faulted although mapped */
    ulong repeatCause;
    ulong heapStart, brk; /* the heap: zero pages from the page after the segments up to brk */
} user;

/* The heap starts at the first page after the highest segment. */
static void startHeap(void) {
    ulong end = 0;
    for (int n = 0; n < image->phnum; n++) {
        const elfSegment *s = segment(n);
        if (s->type == PT_LOAD && s->vaddr + s->memsz > end)
            end = s->vaddr + s->memsz;
    }
    user.heapStart = user.brk = (end + PAGE_SIZE - 1) & ~(ulong)(PAGE_SIZE - 1);
}

static ulong userSatp(void) {
    return SATP_MODE | (ulong)USER_ASID << SATP_ASID_SHIFT | user.root >> 12;
}

/* Whether a leaf allows the access of a page fault's cause, with the MXR of sstatus. */
static int allows(pte_t pte, ulong cause, ulong sstatus) {
    if (cause == CAUSE_FETCH_PAGE_FAULT)
        return (pte & PTE_X) != 0;
    if (cause == CAUSE_LOAD_PAGE_FAULT)
        return (pte & PTE_R) || ((sstatus & SSTATUS_MXR) && (pte & PTE_X));
    return (pte & PTE_W) != 0;
}

/* Maps the page at va on its first touch: a page of the ELF segments (their file bytes, zeros
   beyond), of the stack or of the heap. New leaves have neither A nor D: the walk sets them. True
   when the fault was one to repair. */
static int demandPage(ulong va, ulong cause, ulong sstatus) {
    ulong page = va & ~(ulong)(PAGE_SIZE - 1);
    if (va >= USER_TOP)
        return 0;
    pte_t *e = entryAt(user.root, page, 0, 1);
    if (!e)
        return 0;
    if (*e & PTE_V) {
        /* Mapped with the rights: a translation the last fence should have dropped. Once is
           allowed (nothing here knows what the hart kept), twice in a row is a fault. */
        if (!(*e & PTE_U) || !allows(*e, cause, sstatus))
            return 0;
        check(user.repeatVA != page || user.repeatCause != cause, "repeated fault at", va);
        user.repeatVA = page;
        user.repeatCause = cause;
        fenceVA(page);
        return 1;
    }
    ulong rights = 0;
    int found = (page >= STACK_TOP - STACK_SIZE && page < STACK_TOP) ||
                (page >= user.heapStart && page < user.brk);
    if (found)
        rights = PTE_R | PTE_W;
    for (int n = 0; n < image->phnum; n++) {
        const elfSegment *s = segment(n);
        ulong low = s->vaddr & ~(ulong)(PAGE_SIZE - 1);
        if (s->type != PT_LOAD || page < low || page >= s->vaddr + s->memsz)
            continue;
        found = 1;
        rights |= (s->flags & PF_R ? PTE_R : 0) | (s->flags & PF_W ? PTE_W : 0) |
                  (s->flags & PF_X ? PTE_X : 0);
    }
    if (!found || !allows(rights, cause, sstatus))
        return 0;
    ulong pa = allocPage();
    uchar *to = direct(pa);
    for (int n = 0; n < image->phnum; n++) {
        const elfSegment *s = segment(n);
        if (s->type != PT_LOAD)
            continue;
        ulong low = page > s->vaddr ? page : s->vaddr;
        ulong high = s->vaddr + s->filesz;
        if (high > page + PAGE_SIZE)
            high = page + PAGE_SIZE;
        if (low < high)
            memcpy(to + (low - page), userImage + s->offset + (low - s->vaddr), high - low);
    }
    *e = leaf(pa, PTE_V | PTE_U | rights);
    /* A fence (the entry was invalid, so none is needed) and a wait for an interrupt that never
       comes, as real fault paths have them: both end translated blocks of code that runs at a
       high virtual address. */
    fenceVA(page);
    __asm__ volatile("wfi");
    user.repeatVA = 0;
    return 1;
}

/* argc 1, argv {"user", 0}, envp {0}, auxv {AT_NULL}: what crt0 expects at sp. */
static ulong startStack(void) {
    ulong page = STACK_TOP - PAGE_SIZE;
    ulong pa = allocPage();
    *entryAt(user.root, page, 0, 1) = leaf(pa, PTE_V | PTE_U | PTE_R | PTE_W | PTE_A | PTE_D);
    ulong *top = (ulong *)((char *)direct(pa) + PAGE_SIZE);
    ulong *words = top - 8;
    ulong sp = STACK_TOP - 8 * sizeof(ulong);
    char *name = (char *)(top - 2);
    memcpy(name, "user", 5);
    words[0] = 1;
    words[1] = STACK_TOP - 2 * sizeof(ulong);
    words[2] = 0;
    words[3] = 0;
    words[4] = 0;
    words[5] = 0;
    return sp;
}

static void __attribute__((noreturn)) finish(long status) {
    putString("kernel: user exited with status ");
    putDecimal(status);
    putChar('\n');
    shutdown((ulong)status & 0xff);
}

/* ------------------------------------------------------------------------------------------ */
/* System calls. */

static long writeUser(ulong fd, ulong buffer, ulong bytes) {
    if (fd != 1 && fd != 2)
        return -9; /* EBADF */
    if (buffer >= USER_TOP || bytes > USER_TOP - buffer)
        return -14; /* EFAULT */
    setSstatus(SSTATUS_SUM);
    for (ulong i = 0; i < bytes; i++)
        putChar(((const volatile char *)buffer)[i]);
    clearSstatus(SSTATUS_SUM);
    return (long)bytes;
}

static int userAddress(ulong va) { return va < USER_TOP; }

/* brk as Linux answers it: the new break, or the old one when the request cannot be met (below
   the heap's start, into the stack's range or beyond user space). Pages given back are unmapped
   (not reused). */
static ulong setBreak(ulong request) {
    ulong limit = user.heapStart < STACK_TOP ? STACK_TOP - STACK_SIZE : USER_TOP;
    if (request < user.heapStart || request > limit)
        return user.brk;
    for (ulong page = (request + PAGE_SIZE - 1) & ~(ulong)(PAGE_SIZE - 1); page < user.brk;
         page += PAGE_SIZE) {
        pte_t *e = entryAt(user.root, page, 0, 0);
        if (e && (*e & PTE_V)) {
            *e = 0;
            fenceVA(page);
        }
    }
    user.brk = request;
    return request;
}

static void putUser(ulong out, ulong value) {
    check(userAddress(out), "bad user pointer", out);
    setSstatus(SSTATUS_SUM);
    *(volatile ulong *)out = value;
    clearSstatus(SSTATUS_SUM);
}

/* The physical regions KSYS_MAP_SUPER maps: two of each size. */
static ulong superPA(int level, int which) {
#if __riscv_xlen == 64
    if (level == 2)
        return which ? GIGA_PA1 : GIGA_PA0;
#endif
    return SUPER_PA + (which ? 1ul << (12 + VPN_BITS * level) : 0);
}

static long mapSuper(ulong va, int level, int which, int fence) {
    ulong size = 1ul << (12 + VPN_BITS * level);
    if (level < 1 || level >= LEVELS || (va & (size - 1)) || !userAddress(va))
        return -22; /* EINVAL */
    pte_t *e = entryAt(user.root, va, level, 1);
    if (!e)
        return -22;
    *e = leaf(superPA(level, which), PTE_V | PTE_U | PTE_R | PTE_W | PTE_X);
    switch (fence) {
    case FENCE_ALL:
        fenceAll();
        break;
    case FENCE_VA:
        fenceVA(va);
        break;
    case FENCE_VA_ASID:
        fenceVAASID(va, USER_ASID);
        break;
    case FENCE_ASID:
        fenceASID(USER_ASID);
        break;
    }
    return 0;
}

static long pteFlags(ulong va) {
    pte_t *e = userAddress(va) ? leafOf(user.root, va) : 0;
    return e ? (long)(*e & 0x3ff) : -1;
}

static long changeLeaf(ulong va, ulong clear, ulong set) {
    pte_t *e = userAddress(va) ? leafOf(user.root, va) : 0;
    if (!e)
        return -22;
    *e = (*e & ~clear) | set;
    fenceVA(va);
    return 0;
}

static long kernelRead(ulong va, ulong how, ulong out) {
    ulong value = 0, bits = how == KREAD_SUM ? SSTATUS_SUM
                            : how == KREAD_SUM_MXR ? SSTATUS_SUM | SSTATUS_MXR
                                                   : 0;
    setSstatus(bits);
    ulong cause = probeLoad(va, &value);
    clearSstatus(bits);
    if (!cause)
        putUser(out, value);
    return (long)cause;
}

static long mprvRead(ulong va, ulong how, ulong out) {
    ulong mpp = how == MPRV_USER ? 0 : 1, sum = how == MPRV_SUPER_SUM;
    if (how == MPRV_KERNEL_WORD)
        va = (ulong)&kernelWord;
    ulong cause, value;
    machineCall(MCALL_MPRV_LOAD, va, mpp, sum, &cause, &value);
    if (!cause)
        putUser(out, value);
    return (long)cause;
}

/* Maps page index of SHARED_VA through the table in the page of the code that writes it. Odd
   indexes are written through the direct map, with a fence of the one page. */
static long mapShared(ulong index, ulong value) {
    if (index >= SHARED_TABLE_BYTES / sizeof(pte_t))
        return -22;
    pte_t pte = 0;
    if (value) {
        ulong pa = allocPage();
        *(ulong *)direct(pa) = value;
        pte = leaf(pa, PTE_V | PTE_U | PTE_R | PTE_W);
    }
    ulong result = index & 1 ? sharedSetPteAt((pte_t *)direct(imagePA(sharedTable)) + index, pte,
                                              SHARED_VA + index * PAGE_SIZE)
                             : sharedSetPte(index, pte);
    check(result == 0x5a, "shared page-table store read back", result);
    return 0;
}

static void systemCall(struct frame *f) {
    ulong *a = &f->x[10];
    long result;
    switch (f->x[17]) {
    case 64: /* write */
        result = writeUser(a[0], a[1], a[2]);
        break;
    case 93: /* exit */
    case 94: /* exit_group */
        finish((long)a[0]);
    case 214: /* brk */
        result = (long)setBreak(a[0]);
        break;
    case KSYS_MAP_SUPER:
        result = mapSuper(a[0], (int)a[1], (int)a[2], (int)a[3]);
        break;
    case KSYS_PTE:
        result = pteFlags(a[0]);
        break;
    case KSYS_CLEAR_AD:
        result = changeLeaf(a[0], PTE_A | PTE_D, 0);
        break;
    case KSYS_PROT:
        result = changeLeaf(a[0], PTE_R | PTE_W | PTE_X, a[1] & (PTE_R | PTE_W | PTE_X));
        break;
    case KSYS_KREAD:
        result = kernelRead(a[0], a[1], a[2]);
        break;
    case KSYS_MXR:
        f->sstatus = a[0] ? f->sstatus | SSTATUS_MXR : f->sstatus & ~(ulong)SSTATUS_MXR;
        result = 0;
        break;
    case KSYS_ONFAULT:
        user.onFault = a[0];
        result = 0;
        break;
    case KSYS_MPRV:
        result = mprvRead(a[0], a[1], a[2]);
        break;
    case KSYS_SHARED:
        result = mapShared(a[0], a[1]);
        break;
    default:
        result = -38; /* ENOSYS */
        break;
    }
    a[0] = (ulong)result;
}

/* ------------------------------------------------------------------------------------------ */
/* Traps. */

static int isPageFault(ulong cause) {
    return cause == CAUSE_FETCH_PAGE_FAULT || cause == CAUSE_LOAD_PAGE_FAULT ||
           cause == CAUSE_STORE_PAGE_FAULT;
}

void trapHandler(struct frame *f, ulong cause, ulong tval) {
    if ((long)cause < 0)
        fail("unexpected interrupt", cause);
    if (f->sstatus & SSTATUS_SPP) {
        /* The supervisor's own access to a user page that is not there yet, or a probe. */
        if (isPageFault(cause) && user.root && userAddress(tval) &&
            (f->sstatus & SSTATUS_SUM) && demandPage(tval, cause, f->sstatus))
            return;
        if (kernelFixup) {
            f->x[10] = cause;
            f->sepc = kernelFixup;
            kernelFixup = 0;
            return;
        }
        putString("kernel: trap in supervisor mode at ");
        putHex(f->sepc);
        putString(", address ");
        putHex(tval);
        putChar('\n');
        fail("cause", cause);
    }
    if (cause == CAUSE_USER_ECALL) {
        f->sepc += 4;
        systemCall(f);
        return;
    }
    if (isPageFault(cause) && demandPage(tval, cause, f->sstatus))
        return;
    if (user.onFault) {
        f->x[10] = cause;
        f->x[11] = tval;
        f->x[12] = f->sepc;
        f->sepc = user.onFault;
        user.onFault = 0;
        return;
    }
    putString("kernel: user trap, cause ");
    putDecimal((long)cause);
    putString(" at ");
    putHex(f->sepc);
    putString(", address ");
    putHex(tval);
    putChar('\n');
    finish(128 + (long)cause);
}

/* ------------------------------------------------------------------------------------------ */
/* Start-up. */

static ulong returnsArgumentPlusOne(ulong x) { return x + 1; }

/* Jumps between the mappings of this image, still in the start-up address space: through the
   identity mapping and the direct map to code that returns to its caller at KERNEL_VA, and
   (RV64) to the address that shares only its low 32 bits with a function here, which must
   fault as nothing is mapped there. */
static void checkJumps(void) {
    ulong fn = (ulong)returnsArgumentPlusOne;
    ulong identity = imagePA((void *)fn);
    ulong viaDirect = identity - KERNEL_PA + DIRECT_VA;
    ulong r = probeCall(identity, 41);
    check(!probeFaulted && r == 42, "call through the identity mapping", probeFaulted ? r : identity);
    r = probeCall(viaDirect, 6);
    check(!probeFaulted && r == 7, "call through the direct map", probeFaulted ? r : viaDirect);
#if __riscv_xlen == 64
    ulong low = fn & 0xffffffff;
    r = probeCall(low, 1);
    check(probeFaulted && r == CAUSE_FETCH_PAGE_FAULT, "jump to unmapped", low);
    probeFaulted = 0;
#endif
}

void kernelMain(void) {
    checkJumps();
    checkImage();
    startHeap();
    poolNext = imagePA(__kernel_end);

    /* The user's root: the kernel's mappings of the start-up root, none of its identity map. */
    ulong bootRoot = (readSatp() & SATP_PPN) << 12;
    user.root = allocPage();
    pte_t *from = direct(bootRoot), *to = direct(user.root);
    for (ulong i = vpn(USER_TOP, LEVELS - 1); i < 1ul << VPN_BITS; i++)
        to[i] = from[i];
    /* The table that shares its page with code serves SHARED_VA. */
#if __riscv_xlen == 64
    *entryAt(user.root, SHARED_VA, 1, 1) = leaf(imagePA(sharedTable), PTE_V);
#else
    to[vpn(SHARED_VA, 1)] = leaf(imagePA(sharedTable), PTE_V);
#endif
    writeSatp(userSatp());
    fenceAll();

    struct frame *f = (struct frame *)(kernelStack + KERNEL_STACK_SIZE - FRAME_SIZE);
    memset(f, 0, sizeof *f);
    f->x[2] = startStack();
    f->sepc = image->entry;
    ulong sstatus;
    __asm__ volatile("csrr %0, sstatus" : "=r"(sstatus));
    f->sstatus = (sstatus & ~(ulong)(SSTATUS_SPP | SSTATUS_SUM | SSTATUS_MXR)) | SSTATUS_SPIE;
    trapReturn(f);
}
