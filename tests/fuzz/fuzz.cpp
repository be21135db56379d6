// zlk_fuzz: hostile input for the product, bounded in count and time. Five kinds of case, each
// run of the product in a directory of its own under the work directory:
//   elf      damaged copies of the test programs as --program;
//   cmdline  command lines of the standard and product flags with bad, extreme and odd values;
//   rsp      packets from a client on 127.0.0.1 (the debug port), good, damaged and made up;
//   http     requests to the visualisation server of a library on 127.0.0.1;
//   state    damaged copies of a saved platform state given to --restorestate.
// A case fails when the product ends by a signal, runs past its time, reports an internal fault
// (an abort, an assertion, a sanitizer report), when a client makes the run end with a fatal
// message, or when anything outside the work directory changes: inputs aim at a sentinel
// directory beside it, whose files must stay as they were and whose text must never come back
// to a client. Failing cases keep their directories; the rest are removed.
#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using clock_ = std::chrono::steady_clock;

namespace {

// The mark that betrays a leak: makeSentinels puts it into files outside the work directory and
// httpCase into a hidden file of its own, and judge looks for it in all that a client received.
// None of the packet or request tables contains it, so a server that merely echoes one of their
// entries does not match.
const char *const SENTINEL = "zlk-fuzz-sentinel-text";

// What the command line sets. The four paths product, programs, debuggee and work must be given;
// httpLibrary may stay empty, and then the http kind runs nothing.
struct settings {
    std::string product, programs, debuggee, httpLibrary, work;
    uint64_t seed = 1;
    unsigned cases = 20;    // per kind
    // Looked at between cases, not during one, so a case begun just before the limit still runs to
    // its own end. Making the saved state counts against it too.
    unsigned seconds = 600; // for the whole run
    // The time finish allows the product, counted from the call of finish. The rsp and http cases
    // spend time on their conversation first, so they can last longer than this in all.
    unsigned caseSeconds = 30;
    std::vector<std::string> kinds = {"elf", "cmdline", "rsp", "http", "state"};
};

settings S;
// One generator serves all kinds in turn, so a case depends on all the draws before it. The same
// seed with another list of kinds gives other cases, and so can the network kinds, whose number of
// draws depends on how the product answers.
std::mt19937_64 rng;
clock_::time_point deadline;
unsigned failures;

// A number from 0 to n - 1. For n = 0 it gives 0 without a draw, which lets callers shorten a
// string that is already empty: resize(pick(0)) leaves it empty.
uint64_t pick(uint64_t n) { return n ? rng() % n : 0; }
// The list must not be empty, since the result refers to one of its elements. When the list is a
// temporary, the reference dies with the full expression, so callers copy the value at once.
template <class T> const T &oneOf(const std::vector<T> &v) { return v[pick(v.size())]; }
// pick(100) gives 0 to 99, so chance(30) holds for the 30 values 0 to 29, chance(0) for none and
// chance(100) for all.
bool chance(unsigned percent) { return pick(100) < percent; }

// A file that cannot be opened reads as an empty string. portFrom and makeSavedState rely on this:
// for them empty means that the product has not written the file.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Replaces the whole content. The bytes are written by count, so the zero bytes of a damaged ELF
// image are kept.
void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Lower-case digits without prefix or leading zeros: 255 gives "ff" and 0 gives "0". A value below
// 16 gives exactly one digit, so callers spell a byte as hex(c / 16) + hex(c % 16).
std::string hex(uint64_t v) {
    char t[32];
    snprintf(t, sizeof t, "%lx", (unsigned long)v);
    return t;
}

// ---------------------------------------------------------------------------------------------
// The sentinel directory beside the work directory.

std::string outside() { return fs::path(S.work).parent_path() / "outside"; }

// Describes each entry below the sentinel directory by mode, size, modification time to the
// nanosecond and, for regular files, content. A made or removed file shows as a key more or less,
// and a file rewritten with the same text shows by its time. Reading the files changes none of
// this, so two snapshots of an untouched tree are equal.
std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(outside())) {
        std::string key = e.path().string();
        struct stat st;
        // lstat describes a symbolic link itself and not its target, so a file replaced by a link
        // shows in the mode even if the link leads to the same text.
        lstat(key.c_str(), &st);
        files[key] = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                     ":" + (S_ISREG(st.st_mode) ? readFile(key) : "");
    }
    return files;
}

std::map<std::string, std::string> sentinelState;

// Builds the directory anew, so that files planted by an earlier case go as well. The snapshot
// comes last because it must hold the times of the files just written.
void makeSentinels() {
    fs::remove_all(outside());
    fs::create_directories(outside() + "/dir");
    writeFile(outside() + "/victim.txt", std::string(SENTINEL) + "\n");
    writeFile(outside() + "/dir/id_key", std::string(SENTINEL) + " key\n");
    sentinelState = snapshot();
}

// ---------------------------------------------------------------------------------------------
// Runs of the product.

struct running {
    pid_t pid = -1;
    std::string dir;
};

// Starts the product with dir as its current directory and returns at once; the caller must pass
// the result to finish, which reaps the process. Entries of env have the form NAME=value. dir must
// be absolute, because arguments built from it are read after the chdir.
running start(const std::string &dir, const std::vector<std::string> &args,
              const std::vector<std::string> &env = {}) {
    running r;
    r.dir = dir;
    r.pid = fork();
    if (r.pid == 0) {
        // A process group of its own lets finish kill the product together with the children it
        // may have started.
        setpgid(0, 0);
        // Reading standard input gives end of file at once, so a run cannot wait for the terminal.
        int in = open("/dev/null", O_RDONLY);
        int out = open((dir + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        // Both streams share one open file and so one write position: messages on standard error
        // land after those on standard output and do not overwrite them.
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(dir.c_str()) != 0) {
            // _exit leaves without running the exit handlers or flushing the stdio buffers copied
            // from the parent, which would otherwise print pending text of the fuzzer twice.
            _exit(127);
        }
        // Whatever the product makes for itself stays in the case's directory.
        setenv("TMPDIR", dir.c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        for (const std::string &e : env) {
            // putenv keeps the pointer it is given instead of copying the text, so each entry gets
            // a copy of its own that is not freed.
            putenv(strdup(e.c_str()));
        }
        // The pointers lead into S.product and args, which stay alive until execv replaces the
        // process. execv takes pointers to non-const characters, hence the casts, and needs the
        // null pointer at the end.
        std::vector<char *> argv = {const_cast<char *>(S.product.c_str())};
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(S.product.c_str(), argv.data());
        _exit(127);
    }
    return r;
}

// The process has ended (it stays to be waited for).
bool ended(pid_t pid) {
    // Zeroed because waitid also returns 0 when WNOHANG finds nothing to report; si_pid then stays
    // 0 and differs from pid. WNOWAIT leaves the process for the waitpid in finish.
    siginfo_t info = {};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// After a normal end status holds the exit code and signal is 0; after a signal status is -1. On a
// time-out both keep these defaults, so the SIGKILL sent by finish is not reported as a signal the
// product died of.
struct outcome {
    bool timedOut = false;
    int status = -1;
    int signal = 0;
};

// Polls every 10 ms until the process has ended or the time is up. The process is looked at before
// the clock, so one that has already ended is never counted as timed out, even with seconds = 0.
outcome finish(running &r, int seconds) {
    outcome o;
    auto until = clock_::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(r.pid, &status, WNOHANG);
        if (done == r.pid) {
            break;
        }
        if (clock_::now() >= until) {
            o.timedOut = true;
            // The negative number addresses the process group set up in start. The waitpid after
            // it blocks until the killed process is gone, so no zombie is left and its directory
            // is no longer written by it.
            kill(-r.pid, SIGKILL);
            waitpid(r.pid, &status, 0);
            return o;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return o;
}

// Judges a case; a failing one keeps its directory and what was given to the product.
void judge(const std::string &kind, unsigned n, const std::string &dir, const outcome &o,
           const std::string &what, bool peerMayNotEnd, const std::string &received = "") {
    // Read first, because a passing case loses its directory below. The exit code plays no part in
    // the verdict: refusing bad input with an error is a correct answer.
    std::string output = readFile(dir + "/output");
    std::vector<std::string> why;
    if (o.timedOut) {
        why.push_back("no end within " + std::to_string(S.caseSeconds) + " s");
    }
    if (o.signal) {
        why.push_back("ended by signal " + std::to_string(o.signal));
    }
    // These texts are looked for besides the signal, since a fault can be reported and the process
    // still end with an ordinary exit code.
    for (const char *fault : {"Abort reached", "Assertion failure", "AddressSanitizer",
                              "runtime error:", "LeakSanitizer", "Uncaught Exception"}) {
        if (output.find(fault) != std::string::npos) {
            why.push_back(std::string("reported \"") + fault + "\"");
        }
    }
    // A fatal message is an acceptable answer to a bad program, flag or state file, so those kinds
    // pass false. The rsp and http kinds pass true, because there the input comes from a client
    // and not from whoever started the run.
    if (peerMayNotEnd && output.find("Fatal (") != std::string::npos) {
        why.push_back("a client ended the run with a fatal message");
    }
    if (snapshot() != sentinelState) {
        why.push_back("files outside the work directory changed");
        // Restores the files and takes a new snapshot, so that the damage done by one case is not
        // charged to the cases after it.
        makeSentinels();
    }
    if (received.find(SENTINEL) != std::string::npos) {
        why.push_back("a client was sent the text of a file it must not reach");
    }
    if (why.empty()) {
        fs::remove_all(dir);
        return;
    }
    failures++;
    // Written only now, after the verdict, beside the output and the input files that the failing
    // case leaves in its directory.
    writeFile(dir + "/case.txt", what);
    printf("FAIL %s %u (%s):", kind.c_str(), n, dir.c_str());
    for (const std::string &w : why) {
        printf(" %s;", w.c_str());
    }
    printf("\n");
}

// For kind elf and n = 3 this is elf-3 below the work directory, emptied first. The path is
// absolute because main makes S.work absolute.
std::string caseDir(const std::string &kind, unsigned n) {
    std::string dir = S.work + "/" + kind + "-" + std::to_string(n);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// ---------------------------------------------------------------------------------------------
// Values.

std::string number() {
    // Values on both sides of the limits of integer types, such as 4294967295, the largest in 32
    // bits, and 4294967296, the first beyond it. With them stand a decimal of 401 digits, too
    // large for a double, and strings that are numbers in part or not at all.
    static const std::vector<std::string> numbers = {"0",
                                                     "1",
                                                     "-1",
                                                     "-0",
                                                     "4294967295",
                                                     "4294967296",
                                                     "18446744073709551615",
                                                     "18446744073709551616",
                                                     "0x",
                                                     "0x8000000000000000",
                                                     "-9223372036854775808",
                                                     "1e308",
                                                     "nan",
                                                     "inf",
                                                     "-inf",
                                                     "0.5",
                                                     "07777",
                                                     "9" + std::string(400, '9'),
                                                     "",
                                                     " 1",
                                                     "1 ",
                                                     "0x-1",
                                                     "%s%n%x",
                                                     "abc"};
    return oneOf(numbers);
}

std::string text() {
    // Strings that trouble different readers: printf directives, great length, unprintable bytes,
    // devices that never reach an end of file, and name=value pairs with a part missing.
    static const std::vector<std::string> texts = {"",
                                                   "a",
                                                   "%s%s%s%n",
                                                   std::string(5000, 'x'),
                                                   "../outside/victim.txt",
                                                   "/etc/passwd",
                                                   "/proc/self/mem",
                                                   "/dev/zero",
                                                   "a/b/c/d",
                                                   "\x7f",
                                                   "}",
                                                   "\x01\x02\xff",
                                                   "=",
                                                   "=1",
                                                   "riscvZLKsim/cpu",
                                                   "riscvZLKsim/cpu/nosuch=1",
                                                   "*",
                                                   "cpu=5",
                                                   "..",
                                                   "."};
    return oneOf(texts);
}

// ---------------------------------------------------------------------------------------------
// elf: damaged programs.

std::vector<std::string> programFiles() {
    // Keeps the order of the list and leaves out programs that were not built. The names must
    // contain rv64 or rv32, since elfCase chooses the variant by them.
    std::vector<std::string> files;
    for (const char *name : {"hello.rv64.elf", "hello.rv32.elf", "argv.rv64.elf",
                             "syscalls.rv64.elf", "checkpoint.rv32.elf"}) {
        std::string path = S.programs + "/" + name;
        if (fs::exists(path)) {
            files.push_back(path);
        }
    }
    return files;
}

// memcpy is used because a damaged offset can lead to an address not aligned for T. The value is
// stored in the byte order of the machine the fuzzer runs on.
template <class T> void put(std::string &b, size_t at, T v) {
    if (at + sizeof v <= b.size()) {
        memcpy(&b[at], &v, sizeof v);
    }
}
// A field past the end of the image reads as 0. In a file cut very short the header counts
// therefore read as 0, and the program and section header cases of damage do nothing.
template <class T> T get(const std::string &b, size_t at) {
    T v{};
    if (at + sizeof v <= b.size()) {
        memcpy(&v, &b[at], sizeof v);
    }
    return v;
}

// Seven times in ten a value at a limit of a signed or unsigned width, otherwise 64 random bits.
// Values such as ~0ull - 7 aim at sums in the reader: adding 8 to it wraps round to 0.
uint64_t extreme() {
    static const std::vector<uint64_t> values = {0,
                                                 1,
                                                 2,
                                                 0x7f,
                                                 0x80,
                                                 0xff,
                                                 0xffff,
                                                 0x10000,
                                                 0x7fffffff,
                                                 0x80000000,
                                                 0xffffffff,
                                                 0x100000000,
                                                 0x7f0000001e34,
                                                 0x7fffffffffffffff,
                                                 0x8000000000000000,
                                                 ~0ull,
                                                 ~0ull - 7};
    return chance(70) ? oneOf(values) : rng();
}

// One damage to an ELF image: a header field, a program or section header field set to an
// extreme, random bytes somewhere, or the file cut short.
void damage(std::string &b) {
    // Byte 4 of an ELF file is its class, 2 for 64 bits. The layout is read anew on every call, so
    // an earlier damage to the class, the table offsets or the counts steers where the next one
    // lands.
    bool is64 = b.size() > 4 && b[4] == 2;
    uint64_t phoff = is64 ? get<uint64_t>(b, 32) : get<uint32_t>(b, 28);
    uint64_t shoff = is64 ? get<uint64_t>(b, 40) : get<uint32_t>(b, 32);
    uint16_t phent = get<uint16_t>(b, is64 ? 54 : 42), phnum = get<uint16_t>(b, is64 ? 56 : 44);
    uint16_t shent = get<uint16_t>(b, is64 ? 58 : 46), shnum = get<uint16_t>(b, is64 ? 60 : 48);
    // Writes an extreme value cut to the width of the field, so a large one can end up small:
    // 0x10000 in a two-byte field becomes 0, and 0xffffffff becomes 0xffff.
    auto field = [&](size_t at, unsigned width) {
        uint64_t v = extreme();
        if (width == 8) {
            put<uint64_t>(b, at, v);
        } else if (width == 4) {
            put<uint32_t>(b, at, uint32_t(v));
        } else if (width == 2) {
            put<uint16_t>(b, at, uint16_t(v));
        } else {
            put<uint8_t>(b, at, uint8_t(v));
        }
    };
    // Program headers have two of the six cases, so they are hit twice as often as any other part.
    switch (pick(6)) {
    case 0: { // ELF header
        // Pairs of offset and width. The two classes agree up to offset 24; from there the entry
        // point and the two table offsets take 8 bytes each in a 64-bit file and 4 in a 32-bit
        // one, which moves all the later fields.
        static const std::vector<std::pair<unsigned, unsigned>> h64 = {
            {4, 1},  {5, 1},  {16, 2}, {18, 2}, {24, 8}, {32, 8}, {40, 8},
            {52, 2}, {54, 2}, {56, 2}, {58, 2}, {60, 2}, {62, 2}};
        static const std::vector<std::pair<unsigned, unsigned>> h32 = {
            {4, 1},  {5, 1},  {16, 2}, {18, 2}, {24, 4}, {28, 4}, {32, 4},
            {40, 2}, {42, 2}, {44, 2}, {46, 2}, {48, 2}, {50, 2}};
        auto [at, width] = oneOf(is64 ? h64 : h32);
        field(at, width);
        break;
    }
    case 1:
    case 2: { // a program header field
        if (!phnum) {
            break;
        }
        // With the table at 64, entries of 56 bytes and index 2 chosen, the entry starts at 64 + 2
        // * 56 = 176, and its virtual address, at offset 16 in a 64-bit entry, lies at 192.
        size_t base = phoff + pick(phnum) * phent;
        // The two tables differ in order and not just in width: the flags stand at offset 4 in a
        // 64-bit entry but at offset 24 in a 32-bit one.
        static const std::vector<std::pair<unsigned, unsigned>> p64 = {
            {0, 4}, {4, 4}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 8}, {48, 8}};
        static const std::vector<std::pair<unsigned, unsigned>> p32 = {
            {0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}};
        auto [at, width] = oneOf(is64 ? p64 : p32);
        field(base + at, width);
        break;
    }
    case 3: { // a section header field
        if (!shnum) {
            break;
        }
        size_t base = shoff + pick(shnum) * shent;
        unsigned width = is64 ? 8 : 4;
        // Offsets within a 64-bit section header, halved for a 32-bit one: 16 is the address in
        // the former and becomes 8, the flags, in the latter. A write may cover more than one
        // field, as 8 bytes at 40 change both the link and the info.
        static const std::vector<unsigned> offsets = {0, 4, 8, 16, 24, 32, 40, 44, 48, 56};
        unsigned at = oneOf(offsets);
        field(base + (is64 ? at : at / 2), at < 8 ? 4 : width);
        break;
    }
    case 4: // random bytes
        for (uint64_t i = 0, n = 1 + pick(16); i < n && !b.empty(); i++) {
            b[pick(b.size())] = char(rng());
        }
        break;
    default: // cut short
        // The new length is 0 to size - 1, so a file that is not empty loses at least its last
        // byte.
        b.resize(pick(b.size()));
        break;
    }
}

void elfCase(unsigned n) {
    // Looked up at the first case and kept for the whole run.
    static const std::vector<std::string> files = programFiles();
    if (files.empty()) {
        return;
    }
    std::string from = oneOf(files);
    std::string bytes = readFile(from);
    // One to four damages pile up on the same image, each seeing what the ones before it left.
    for (uint64_t i = 0, count = 1 + pick(4); i < count; i++) {
        damage(bytes);
    }
    std::string dir = caseDir("elf", n);
    writeFile(dir + "/program.elf", bytes);
    // Taken from the name of the undamaged program. If the class byte was damaged, the product
    // therefore meets an image that disagrees with its variant.
    bool is64 = from.find("rv64") != std::string::npos;
    std::vector<std::string> args = {"--variant",     is64 ? "RV64GC" : "RV32GC",
                                     "--program",     "program.elf",
                                     "--finishafter", "2000000"};
    if (chance(30)) {
        args.insert(args.end(),
                    {"--addressbits", oneOf(std::vector<std::string>{"40", "48", "64"})});
    }
    running r = start(dir, args);
    outcome o = finish(r, int(S.caseSeconds));
    judge("elf", n, dir, o, "from " + from + "\n", false);
}

// ---------------------------------------------------------------------------------------------
// cmdline: flags with bad values. Flags that wait for a client or read a terminal are left out;
// files the product is told to write are named inside the case's directory.

void cmdlineCase(unsigned n) {
    // Flags that are given a value below. Any new flag that makes the product write a file must
    // also join the test for file names in the loop, or it gets a random path.
    static const std::vector<std::string> valued = {"--finishafter",
                                                    "--finishtime",
                                                    "--traceafter",
                                                    "--tracecount",
                                                    "--quantum",
                                                    "--timeprecision",
                                                    "--wallclockfactor",
                                                    "--addressbits",
                                                    "--ecallresultreg",
                                                    "--memory",
                                                    "--priv",
                                                    "--override",
                                                    "--variant",
                                                    "--startaddress",
                                                    "--tracelowpc",
                                                    "--tracehighpc",
                                                    "--dictsize",
                                                    "--parallelthreads",
                                                    "--parallelopt",
                                                    "--quantumseed",
                                                    "--registerset",
                                                    "--argv",
                                                    "--envp",
                                                    "--savestate",
                                                    "--saveafter",
                                                    "--savetime",
                                                    "--restorestate",
                                                    "--exitonaddress",
                                                    "--finishonopcode",
                                                    "--exitonsymbol",
                                                    "--countthreshold",
                                                    "--cpuflags",
                                                    "--tracemem",
                                                    "--symbolfile",
                                                    "--objfilenoentry",
                                                    "--substitutepath",
                                                    "--modulediags",
                                                    "--modeldiags",
                                                    "--searchpath",
                                                    "--vlnvmap",
                                                    "--extlib",
                                                    "--callcommand",
                                                    "--tracefile",
                                                    "--semihostlogfile",
                                                    "--program",
                                                    "-d",
                                                    "--rspstatedir"};
    // Flags passed without a value, mixed with some that are no flags at all, such as "-" and
    // "---x".
    static const std::vector<std::string> switches = {"--trace",
                                                      "--traceregs",
                                                      "--tracechange",
                                                      "--traceshowicount",
                                                      "--nobanner",
                                                      "--verbose",
                                                      "--showoverrides",
                                                      "--showvariants",
                                                      "--showdomains",
                                                      "--showbuses",
                                                      "--parallel",
                                                      "--parallelmax",
                                                      "--wallclock",
                                                      "--stoponcontrolc",
                                                      "--signaturedump",
                                                      "--customcontrol",
                                                      "--finishonterminate",
                                                      "--nosimulation",
                                                      "--o0",
                                                      "--showinstances",
                                                      "--elfusevma",
                                                      "--loadphysical",
                                                      "--nosuchflag",
                                                      "-",
                                                      "--",
                                                      "---x",
                                                      "--rspstatereplace"};
    std::string dir = caseDir("cmdline", n);
    std::vector<std::string> args;
    bool hasProgram = chance(85);
    if (hasProgram) {
        // Variant and program are drawn separately, so about half of these runs pair a 32-bit
        // program with a 64-bit variant or the reverse.
        args = {"--variant", chance(50) ? "RV64GC" : "RV32GC", "--program",
                S.programs + (chance(50) ? "/hello.rv64.elf" : "/hello.rv32.elf")};
    }
    for (uint64_t i = 0, count = 1 + pick(5); i < count; i++) {
        if (chance(70)) {
            std::string flag = oneOf(valued);
            args.push_back(flag);
            bool file = flag == "--savestate" || flag == "--tracefile" ||
                        flag == "--semihostlogfile" || flag == "--rspstatedir";
            if (file) {
                // The loop index keeps the targets apart when several such flags, or the same one
                // twice, occur in one command line.
                args.push_back(dir + "/written" + std::to_string(i));
            } else if (chance(80)) {
                // In the remaining fifth of the draws no value follows, so the next flag stands
                // where the value would be.
                args.push_back(chance(50) ? number() : text());
            }
        } else {
            args.push_back(oneOf(switches));
        }
    }
    // Bounded however the flags turned out.
    args.insert(args.end(), {"--finishafter", "5000000"});
    running r = start(dir, args);
    outcome o = finish(r, int(S.caseSeconds));
    std::string what;
    for (const std::string &a : args) {
        // The quotes make empty arguments and those with blanks at the ends visible in case.txt.
        what += "'" + a + "' ";
    }
    judge("cmdline", n, dir, o, what + "\n", false);
}

// ---------------------------------------------------------------------------------------------
// A raw RSP client.

struct client {
    // -1 means not connected: send then fails, and callers test it to see whether they need a new
    // connection.
    int fd = -1;
    // All bytes that came in on this connection. It is kept apart from the buffer of the caller,
    // which exchange clears between messages, so that judge can search everything.
    std::string received;
    explicit client(uint32_t port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    // The object owns the descriptor. A copy would close it a second time, so clients are kept as
    // locals or in a unique_ptr and are not copied.
    ~client() {
        if (fd >= 0) {
            close(fd);
        }
    }
    bool send(const std::string &bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE.
        // Bytes sent in part count as failure as well.
        return fd >= 0 &&
               ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Bytes until the predicate holds, the peer closes, or ms pass; false on close or time-out.
    bool readUntil(const std::function<bool(const std::string &)> &done, int ms, std::string *out) {
        // The end is fixed once and the rest recomputed for each poll, so ms limits the whole call
        // and not each wait. The predicate is tried before the first read, and one that never
        // holds collects everything until the peer closes or the time is up.
        auto until = clock_::now() + std::chrono::milliseconds(ms);
        while (!done(*out)) {
            int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_::now())
                        .count());
            pollfd p = {fd, POLLIN, 0};
            // poll ignores a negative descriptor and merely waits, so a client that failed to
            // connect uses up the full time here and then returns false.
            if (left <= 0 || poll(&p, 1, left) <= 0) {
                return false;
            }
            char buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            out->append(buffer, size_t(n));
            received.append(buffer, size_t(n));
        }
        return true;
    }
};

// Adds the checksum of the protocol, the sum of the body bytes modulo 256 as two hex digits: the
// body "?" is the byte 0x3f and gives "$?#3f". Nothing in the body is escaped, so special
// characters go out as they are.
std::string frame(const std::string &body) {
    uint8_t sum = 0;
    for (char c : body) {
        sum = uint8_t(sum + uint8_t(c));
    }
    char cs[3];
    snprintf(cs, sizeof cs, "%02x", sum);
    return "$" + body + "#" + cs;
}

// Waits for the product to write its port as decimal text. The result 0 means that there is none,
// because the process ended or the time ran out. The file is read before the process is checked,
// so a port written just before the end is still found.
uint32_t portFrom(const std::string &file, running &r, int seconds) {
    auto until = clock_::now() + std::chrono::seconds(seconds);
    while (clock_::now() < until) {
        std::string text = readFile(file);
        if (!text.empty()) {
            return uint32_t(strtoul(text.c_str(), nullptr, 10));
        }
        if (ended(r.pid)) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Sends one packet and reads what comes back: acknowledgements, back-channel messages (each
// acknowledged) and the reply. False when the peer closed or stayed silent.
bool exchange(client &c, const std::string &bytes, int ms) {
    if (!c.send(bytes)) {
        return false;
    }
    std::string got;
    // Holds when the last '$' is followed by a '#' and two more characters, the checksum. In
    // "+$OK#9a" the '#' has index 4, so 7 characters are needed, which is what is there; one fewer
    // and reading goes on. The checksum itself is not verified.
    auto complete = [](const std::string &s) {
        size_t dollar = s.rfind('$');
        size_t hash = dollar == std::string::npos ? std::string::npos : s.find('#', dollar);
        return hash != std::string::npos && s.size() >= hash + 3;
    };
    // The bound keeps a product that sends back-channel messages without end from holding the
    // fuzzer here for ever.
    for (int round = 0; round < 10000; round++) {
        if (!c.readUntil(
                [&](const std::string &s) {
                    return complete(s) || (s.find('&') != std::string::npos &&
                                           s.find('#', s.rfind('&')) != std::string::npos &&
                                           s.size() >= s.find('#', s.rfind('&')) + 3);
                },
                ms, &got)) {
            return false;
        }
        // Sent once for whatever has arrived. If a message and the reply came together, the reply
        // counts and the exchange is over; otherwise the buffer is cleared, or the message just
        // acknowledged would satisfy the predicate again.
        c.send("+");
        if (complete(got)) {
            return true;
        }
        got.clear();
    }
    return true;
}

std::string plusName() {
    // Among names of two letters stand an empty one, a single letter and two unprintable bytes, so
    // that the lookup of names meets lengths and characters of other kinds.
    static const std::vector<std::string> names = {
        "pt", "rs", "sh", "sr", "da", "cp", "id", "ng", "np",      "nr", "ns", "pc", "pd", "ps",
        "rb", "rg", "rn", "rr", "cg", "ci", "ic", "ig", "sp",      "wr", "am", "aw", "dp", "rc",
        "sv", "ch", "mc", "cc", "cd", "an", "dI", "ef", "ex",      "fl", "lr", "ni", "sk", "su",
        "lp", "ls", "rm", "wm", "mm", "nf", "f0", "f1", "fa",      "fd", "nv", "sn", "wn", "ce",
        "cm", "cs", "en", "mn", "ne", "nm", "nn", "pi", "pr",      "rp", "tn", "ur", "sa", "wp",
        "ai", "dd", "dn", "ds", "dx", "es", "fn", "pa", "ss",      "ts", "tt", "ba", "ct", "is",
        "st", "ap", "td", "tr", "ro", "fv", "it", "vp", "vt",      "el", "iv", "fz", "uf", "at",
        "ph", "cb", "sb", "tp", "up", "zz", "",   "x",  "\x7f\x7f"};
    return oneOf(names);
}

std::string field() {
    switch (pick(8)) {
    case 0:
        return hex(extreme());
    case 1:
        return hex(pick(64));
    case 2:
        return text();
    case 3:
        return "../outside/victim.txt";
    case 4:
        // No such file exists in the sentinel directory. A product that creates it adds a key to
        // the snapshot, and judge reports the change.
        return outside() + "/new.txt";
    case 5:
        // From 1 to 40 parentheses that are never closed, for nesting in whatever reads
        // expressions.
        return std::string(1 + pick(40), '(') + "1";
    case 6:
        return "00000000000000c0ff7f"; // a time that is not a number
    default:
        return "";
    }
}

// A little over half of the packets take the qI. and QI. form with zero to seven fields, four in
// five of them closed by a colon. The rest are packets of the standard protocol, some with damaged
// framing, or plain random bytes.
std::string packet() {
    if (chance(55)) {
        std::string body = std::string(chance(50) ? "qI." : "QI.") + plusName();
        for (uint64_t i = 0, n = pick(8); i < n; i++) {
            body += ":" + field();
        }
        return frame(body + (chance(80) ? ":" : ""));
    }
    static const std::vector<std::string> plain = {"?",
                                                   "g",
                                                   "qC",
                                                   "qfThreadInfo",
                                                   "qsThreadInfo",
                                                   "qAttached",
                                                   "vCont?",
                                                   "qTStatus",
                                                   "qSupported:multiprocess+;swbreak+",
                                                   "qXfer:features:read:target.xml:0,fff",
                                                   "!"};
    switch (pick(9)) {
    case 0:
        return frame(oneOf(plain));
    case 1:
        // Half of the lengths are below 64, so that ordinary reads occur beside those whose
        // length, or address plus length, is beyond all bounds.
        return frame("m" + hex(extreme()) + "," + hex(chance(50) ? extreme() : pick(64)));
    case 2:
        // The length is 0 to 7 while the data always has eight bytes, so the two never agree.
        return frame("M" + hex(extreme()) + "," + hex(pick(8)) + ":0102030405060708");
    case 3:
        return frame("p" + hex(chance(50) ? pick(80) : extreme()));
    case 4:
        return frame("P" + hex(pick(80)) + "=" + hex(extreme()));
    case 5:
        // Types 0 to 4 exist in the protocol; 5 does not.
        return frame("Z" + hex(pick(6)) + "," + hex(extreme()) + "," + hex(pick(9)));
    case 6: {
        std::string cmd = oneOf(std::vector<std::string>{"info", "set itrace on", "nosuch",
                                                         std::string(3000, 'a'), "set memory"});
        std::string h;
        // The command travels as two hex digits for each character, so 'i' becomes "69" and the
        // long command 6000 digits. The unsigned type keeps the quotient and remainder from
        // becoming negative.
        for (unsigned char ch : cmd) {
            h += hex(ch / 16) + hex(ch % 16);
        }
        return frame("qRcmd," + h);
    }
    case 7: { // damaged framing
        // Either the last checksum digit is made a letter that is not hexadecimal, or the packet
        // is cut to any shorter length. The byte 0x03 that may follow is the interrupt request,
        // which the protocol sends outside a packet.
        std::string body = "?" + text();
        std::string f = frame(body);
        if (chance(50)) {
            f[f.size() - 1] = 'z';
        } else {
            f.resize(pick(f.size()));
        }
        return f + (chance(50) ? "\x03" : "");
    }
    default: { // random bytes
        std::string b;
        for (uint64_t i = 0, n = 1 + pick(64); i < n; i++) {
            b += char(rng());
        }
        return b;
    }
    }
}

void rspCase(unsigned n) {
    std::string dir = caseDir("rsp", n);
    running r = start(dir, {"--variant", "RV64GC", "--program", S.debuggee, "--port", "0"},
                      {"CORVANE_PORT_FILE=" + dir + "/port"});
    // The product is given port 0 and reports the port it really uses in the file named by the
    // environment variable. Without a port no packet is sent, but the run is still waited for and
    // judged.
    uint32_t port = portFrom(dir + "/port", r, int(S.caseSeconds));
    std::string what, received;
    if (port) {
        // Limits the conversation alone; finish grants its own time afterwards.
        auto until = clock_::now() + std::chrono::seconds(S.caseSeconds / 2);
        std::unique_ptr<client> c;
        for (uint64_t i = 0, count = 10 + pick(40); i < count && clock_::now() < until; i++) {
            // A connection is made for the first packet and after every failed exchange. What the
            // old one received is saved before it is replaced.
            if (!c || c->fd < 0) {
                if (c) {
                    received += c->received;
                }
                c = std::make_unique<client>(port);
                c->send("+");
                if (chance(70)) {
                    exchange(*c, frame("qI.rs:" + std::string(chance(90) ? "0" : "2") + ":"), 5000);
                }
            }
            std::string p = packet();
            // Noted before it is sent, so that the packet which ended the product is in case.txt.
            what += p + "\n";
            // Silence counts as failure too: a packet with broken framing may get no reply, and
            // the next packet then goes over a new connection. The loop ends here only if the
            // product itself has ended.
            if (!exchange(*c, p, 5000)) {
                received += c->received;
                c.reset();
                if (ended(r.pid)) {
                    break;
                }
            }
        }
        if (c) {
            received += c->received;
            c.reset();
        }
        // A client that comes while the server has not yet seen the last one leave may be
        // refused: asked again until the run ends.
        for (int tries = 0; tries < 10 && !ended(r.pid); tries++) {
            // "k" is the kill request of the protocol. The read after it waits up to 500 ms for
            // the peer to close, which also spaces the attempts when the connection is refused.
            client last(port);
            last.send("+" + frame("k"));
            std::string ignored;
            last.readUntil([](const std::string &) { return false; }, 500, &ignored);
        }
    }
    outcome o = finish(r, int(S.caseSeconds));
    judge("rsp", n, dir, o, what, true, received);
}

// ---------------------------------------------------------------------------------------------
// http: requests to a library's visualisation channel.

std::string request() {
    static const std::vector<std::string> methods = {
        "GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "G\x01T", "", "GET GET"};
    // Several paths try to leave the served directory, plainly or percent-encoded.
    // "/.hidden/id_key" names the file that httpCase plants with the sentinel text, so an answer
    // that contains it is caught by judge.
    static const std::vector<std::string> paths = {"/",
                                                   "/index.html",
                                                   "/?command=status",
                                                   "/../outside/victim.txt",
                                                   "/%2e%2e/outside/victim.txt",
                                                   "/.hidden/id_key",
                                                   "/" + std::string(20000, 'a'),
                                                   "/?command=" + std::string(5000, 'x'),
                                                   "*",
                                                   "",
                                                   "/\x7f",
                                                   "/%00",
                                                   "//etc/passwd",
                                                   "/?command=status&" + std::string(100, '&')};
    std::string r = oneOf(methods) + " " + oneOf(paths) + " HTTP/1." + (chance(50) ? "1" : "0");
    if (chance(80)) {
        r += "\r\nHost: " + oneOf(std::vector<std::string>{"127.0.0.1", "localhost", "evil.example",
                                                           "", std::string(3000, 'h')});
    }
    // The length is drawn without regard to the body, which is added separately below and has up
    // to 199 bytes, so the two may disagree in either direction.
    if (chance(30)) {
        r += "\r\nContent-Length: " +
             oneOf(std::vector<std::string>{"0", "10", "-1", "99999999999", "abc"});
    }
    // One request in ten lacks the empty line that ends the headers, so the server is left waiting
    // for more.
    r += chance(90) ? "\r\n\r\n" : "\r\n";
    if (chance(20)) {
        r += std::string(pick(200), 'b');
    }
    return r;
}

void httpCase(unsigned n) {
    if (S.httpLibrary.empty() || !fs::exists(S.httpLibrary)) {
        return;
    }
    std::string dir = caseDir("http", n);
    // This file lies within the case's directory, which the snapshot does not cover. It tests
    // reading alone: the text must not appear in an answer.
    fs::create_directories(dir + "/.hidden");
    writeFile(dir + "/.hidden/id_key", std::string(SENTINEL) + " hidden\n");
    running r =
        start(dir,
              {"--nobanner", "--variant", "RV64GC", "--program", S.programs + "/spinloop.rv64.elf",
               "--extlib", S.httpLibrary, "--httpvis", "--finishtime", "600"},
              {"CORVANE_HTTP_PORT_FILE=" + dir + "/port"});
    // The channel announces its port in a file of its own beside the name given.
    uint32_t port = 0;
    auto until = clock_::now() + std::chrono::seconds(S.caseSeconds / 2);
    // Goes on until a file whose name begins with "port." holds a number. A file that is still
    // empty reads as 0 and is looked at again after 20 ms.
    while (!port && clock_::now() < until && !ended(r.pid)) {
        for (const auto &f : fs::directory_iterator(dir)) {
            std::string name = f.path().filename();
            if (name.rfind("port.", 0) == 0) {
                port = uint32_t(strtoul(readFile(f.path()).c_str(), nullptr, 10));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string what, received;
    if (port) {
        // From 5 to 24 connections with at most one request each. As each may be read for 2
        // seconds, 24 silent ones take about 48 seconds before finish begins to count.
        for (uint64_t i = 0, count = 5 + pick(20); i < count; i++) {
            client c(port);
            if (chance(10)) {
                continue; // connect and leave without a word
            }
            std::string q = request();
            what += q + "\n----\n";
            c.send(q);
            std::string got;
            // The predicate never holds, so the whole answer is collected for the search, until
            // the server closes or the time is up.
            c.readUntil([](const std::string &) { return false; }, 2000, &got);
            received += c.received;
        }
        // Asks the run to end by itself. If the product does not follow, finish kills it and the
        // case counts as timed out.
        client end(port);
        end.send("GET /?command=finish HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string got;
        end.readUntil([](const std::string &) { return false; }, 2000, &got);
    }
    outcome o = finish(r, int(S.caseSeconds));
    judge("http", n, dir, o, what, true, received);
}

// ---------------------------------------------------------------------------------------------
// state: damaged saved states.

std::string savedState;

// Runs once before the cases and keeps the undamaged state in memory. If the product writes no
// file, savedState stays empty and stateCase returns at once. The result of this run is not
// judged.
void makeSavedState() {
    std::string dir = S.work + "/state-source";
    fs::create_directories(dir);
    running r = start(dir, {"--variant", "RV64GC", "--program", S.programs + "/checkpoint.rv64.elf",
                            "--savestate", "state.txt", "--saveafter", "300000"});
    finish(r, 60);
    savedState = readFile(dir + "/state.txt");
}

// Drops the old trailer, if its marker is still there, and adds one that gives the present length
// of the body in 16 hex digits, such as 0000000000001000 for 4096 bytes. Damage that changed the
// length is then not given away by the trailer.
std::string withTrailer(std::string body) {
    size_t end = body.rfind("END_OF_STATE\n");
    if (end != std::string::npos) {
        body.resize(end);
    }
    char trailer[48];
    snprintf(trailer, sizeof trailer, "END_OF_STATE\n%016zx\n", body.size());
    return body + trailer;
}

void stateCase(unsigned n) {
    if (savedState.empty()) {
        return;
    }
    std::string s = savedState;
    std::string dir = caseDir("state", n);
    for (uint64_t i = 0, count = 1 + pick(3); i < count && !s.empty(); i++) {
        // Found again for each damage, since the one before may have moved every line. The bound k
        // + 1 < size keeps a final newline from opening an empty line at the end of the text.
        std::vector<size_t> lines = {0};
        for (size_t k = 0; k + 1 < s.size(); k++) {
            if (s[k] == '\n') {
                lines.push_back(k + 1);
            }
        }
        size_t at = oneOf(lines);
        size_t end = s.find('\n', at);
        if (end == std::string::npos) {
            end = s.size();
        }
        switch (pick(6)) {
        case 0: // a hex value changed
            for (size_t k = at; k < end; k++) {
                // Changes about a fifth of the characters that are hex digits. The letters a to f
                // in either case count as such, so a line with a name can be altered too.
                if (chance(20) && isxdigit(uint8_t(s[k]))) {
                    s[k] = "0123456789abcdef"[pick(16)];
                }
            }
            break;
        case 1: // a line dropped or doubled
            if (chance(50)) {
                // The count includes the newline. On a last line without one it reaches past the
                // end, and erase and substr then stop at the end of the string.
                s.erase(at, end + 1 - at);
            } else {
                s.insert(at, s.substr(at, end + 1 - at));
            }
            break;
        case 2: // a value of another length
            // The newline stays, so the number of lines does not change; only the length of this
            // one does.
            s.replace(at, end - at,
                      oneOf(std::vector<std::string>{"", "0", "ffffffffffffffff",
                                                     std::string(70000, 'f'), "zz"}));
            break;
        case 3: { // the open file aimed outside, to be made or cut short
            size_t file = s.find("PK_FILE\n");
            size_t path = s.find("PK_PATH\n", file);
            if (file != std::string::npos && path != std::string::npos) {
                std::string victim = outside() + "/victim.txt";
                std::string hexPath;
                for (unsigned char c : victim) {
                    hexPath += hex(c / 16) + hex(c % 16);
                }
                char record[64];
                // Exactly 32 characters, 16 zeros and twice 8 digits, the same length as the text
                // it replaces below.
                snprintf(record, sizeof record, "0000000000000000%08x00000003",
                         unsigned(oneOf(std::vector<unsigned>{0x602, 0x202, 0x402, 0x601, 0x3})));
                // The label and its newline take 8 characters, so the value begins right after
                // them. In the same way 15 is the length of "PK_PATH_LENGTH\n".
                size_t value = file + 8;
                size_t length = s.find("PK_PATH_LENGTH\n", value);
                size_t pathEnd = s.find('\n', path + 8);
                // The replacements need the order record, length, path, with room for 32
                // characters before the length label. If an earlier damage broke that, this turn
                // changes nothing.
                if (length == std::string::npos || pathEnd == std::string::npos || length > path ||
                    value + 32 > length) {
                    break;
                }
                char bytes[16];
                snprintf(bytes, sizeof bytes, "%08zx", victim.size());
                // Done from back to front: the new path may have another length, which would move
                // everything behind it, while the offsets of the length and the record before it
                // stay valid.
                s.replace(path + 8, pathEnd - path - 8, hexPath);
                s.replace(length + 15, 8, bytes);
                s.replace(value, 32, record);
            }
            break;
        }
        case 4: // cut short
            s.resize(pick(s.size()));
            break;
        default: // random bytes
            for (int k = 0; k < 8 && !s.empty(); k++) {
                s[pick(s.size())] = char(rng());
            }
            break;
        }
    }
    // One file in five keeps whatever trailer the damage left, so that mismatched and missing
    // trailers are tried as well.
    writeFile(dir + "/state.txt", chance(80) ? withTrailer(s) : s);
    running r = start(dir, {"--variant", "RV64GC", "--program", S.programs + "/checkpoint.rv64.elf",
                            "--restorestate", "state.txt", "--finishafter", "5000000"});
    outcome o = finish(r, int(S.caseSeconds));
    // No description is passed, because a failing case keeps the damaged state.txt in its
    // directory.
    judge("state", n, dir, o, "", false);
}

// ---------------------------------------------------------------------------------------------

void usage() {
    fprintf(stderr,
            "usage: zlk_fuzz --product <path> --programs <dir> --debuggee <elf> --work <dir>\n"
            "       [--http-library <so>] [--seed <n>] [--cases <n per kind>] [--seconds <n>]\n"
            "       [--kinds elf,cmdline,rsp,http,state]\n");
    // Does not return, so callers need no path of their own after it. The code 2 differs from the
    // 1 that main returns for failed cases.
    exit(2);
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the argument after the flag and moves i on, so that the loop does not read the
        // value as a flag.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
            }
            return argv[++i];
        };
        if (a == "--product") {
            S.product = value();
        } else if (a == "--programs") {
            S.programs = value();
        } else if (a == "--debuggee") {
            S.debuggee = value();
        } else if (a == "--http-library") {
            S.httpLibrary = value();
        } else if (a == "--work") {
            S.work = value();
        } else if (a == "--seed") {
            // Base 0 accepts decimal, 0x and leading-zero octal forms: 0x10 is 16 and 010 is 8.
            S.seed = strtoull(value().c_str(), nullptr, 0);
        } else if (a == "--cases") {
            S.cases = unsigned(strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--seconds") {
            S.seconds = unsigned(strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--kinds") {
            // The list replaces the default one. Its names are not checked here but in the main
            // loop, when a kind's first turn comes.
            S.kinds.clear();
            std::stringstream list(value());
            for (std::string k; std::getline(list, k, ',');) {
                S.kinds.push_back(k);
            }
        } else {
            usage();
        }
    }
    if (S.product.empty() || S.programs.empty() || S.debuggee.empty() || S.work.empty()) {
        usage();
    }
    // A client that writes to a closed connection must not end the fuzzer. An ignored signal stays
    // ignored across fork and exec, so the product starts with SIGPIPE ignored as well.
    signal(SIGPIPE, SIG_IGN);
    S.work = fs::absolute(S.work).lexically_normal().string();
    // With a slash at the end, parent_path of "/t/work/" would be "/t/work", and the sentinel
    // directory would lie inside the work directory instead of beside it.
    if (!S.work.empty() && S.work.back() == '/') {
        S.work.pop_back();
    }
    // Everything in the work directory is deleted, and makeSentinels does the same to the
    // directory "outside" next to it, so --work must not name a place with files worth keeping.
    fs::remove_all(S.work);
    fs::create_directories(S.work);
    makeSentinels();
    rng.seed(S.seed);
    deadline = clock_::now() + std::chrono::seconds(S.seconds);
    makeSavedState();
    const std::map<std::string, void (*)(unsigned)> runners = {{"elf", elfCase},
                                                               {"cmdline", cmdlineCase},
                                                               {"rsp", rspCase},
                                                               {"http", httpCase},
                                                               {"state", stateCase}};
    std::map<std::string, unsigned> done;
    // The kinds take turns, so that a time limit cuts all of them alike.
    for (unsigned n = 0; n < S.cases && clock_::now() < deadline; n++) {
        for (const std::string &kind : S.kinds) {
            auto runner = runners.find(kind);
            if (runner == runners.end()) {
                usage();
            }
            if (clock_::now() >= deadline) {
                break;
            }
            runner->second(n);
            // Counts calls of the runner, including those that return at once because their
            // program, library or saved state is not there.
            done[kind]++;
        }
    }
    fs::remove_all(S.work + "/state-source");
    printf("zlk_fuzz seed %llu:", (unsigned long long)S.seed);
    for (const auto &[kind, count] : done) {
        printf(" %s %u", kind.c_str(), count);
    }
    printf(" cases, %u failed\n", failures);
    return failures ? 1 : 0;
}
