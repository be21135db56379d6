// The product in the background, a raw RSP client and gdb in batch mode, each with time limits.
#include "rsp_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using clock_ = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 0 means the limit is reached or less than a millisecond
// away. It is never negative, which matters because poll treats a negative timeout as no limit.
int msLeft(clock_::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_::now()).count();
    return int(left > 0 ? left : 0);
}

// A file that is missing or can't be opened reads as "", which port() takes as "not written yet".
std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for a child up to the deadline, then kills its process group.
int reap(pid_t pid, clock_::time_point deadline, bool *timedOut) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // A child ended by a signal has no exit code and reports -1, the same as a timeout;
            // timedOut tells the two apart.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0) {
            return -1;
        }
        if (!msLeft(deadline)) {
            if (timedOut) {
                *timedOut = true;
            }
            // The group kill also reaches processes the child started. The second kill covers the
            // moment after fork when the child has not yet made its own group.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            // Blocks until the killed child is collected, so no zombie is left behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs program in a new process group with empty input and its output in outputFile. The directory
// change comes before execv, so a relative program path would be resolved against directory, and
// execv does not search PATH.
pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &env, const std::string &directory,
            const std::string &outputFile) {
    pid_t pid = fork();
    if (pid == 0) {
        // With a group of its own, the child can be killed together with its descendants without
        // hitting the test runner.
        setpgid(0, 0);
        int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(directory.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers inherited from the test process. A
            // failed setup or execv shows up as status 127.
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (const std::string &e : env) {
            // putenv keeps the pointer it is given, hence the copy; execv then replaces the whole
            // process image. A later entry with the same name replaces an earlier one.
            putenv(strdup(e.c_str()));
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace

rspScratch::rspScratch() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/rsp_testXXXXXX";
    const char *made = mkdtemp(pattern);
    path_ = made ? made : "";
}

rspScratch::~rspScratch() {
    if (!path_.empty()) {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor. Symbolic links inside are removed without following them.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

productProcess::productProcess(const std::vector<std::string> &args,
                               const std::vector<std::string> &env,
                               const std::vector<std::pair<std::string, std::string>> &files) {
    for (const auto &[name, content] : files) {
        std::ofstream out(dir_.file(name));
        out << content;
        out.close();
        // Content that starts with "#!" is a script and needs the execute bit to be run by name.
        if (content.rfind("#!", 0) == 0) {
            chmod(dir_.file(name).c_str(), 0700);
        }
    }
    std::vector<std::string> all;
    for (std::string e : env) {
        // Replaces each "{dir}" in turn: "A={dir}/x:{dir}/y" takes two passes. The loop ends
        // because the scratch path does not itself contain "{dir}".
        for (size_t at; (at = e.find("{dir}")) != std::string::npos;) {
            e.replace(at, 5, dir_.path());
        }
        all.push_back(e);
    }
    all.push_back("CORVANE_PORT_FILE=" + dir_.file("port"));
    pid_ = spawn(ZLK_PRODUCT, args, all, dir_.path(), dir_.file("output"));
}

productProcess::~productProcess() {
    if (!ended_) {
        // A zero limit means one check and then a kill. This runs before dir_ is destroyed, so the
        // product has ended when its directory is removed.
        wait(0);
    }
}

uint32_t productProcess::port(int seconds) {
    auto deadline = clock_::now() + std::chrono::seconds(seconds);
    // The file is read before the process is checked, and at least once even with a limit of 0
    // seconds.
    do {
        std::string text = readAll(dir_.file("port"));
        if (!text.empty()) {
            return uint32_t(strtoul(text.c_str(), nullptr, 10));
        }
        if (!running()) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (msLeft(deadline));
    return 0;
}

bool productProcess::running() {
    if (ended_) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid hands over a child's status once, so it is stored here for a later wait(), which
        // must not ask for the same pid again.
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int productProcess::wait(int seconds) {
    if (!ended_) {
        status_ = reap(pid_, clock_::now() + std::chrono::seconds(seconds), nullptr);
        ended_ = true;
    }
    return status_;
}

std::string productProcess::output() const { return readAll(dir_.file("output")); }

rspClient::rspClient(uint32_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) {
        // Sends small packets and single '+' bytes at once instead of holding them back to be
        // merged.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

rspClient::~rspClient() { close(); }

void rspClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool rspClient::sendRaw(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
        // by the peer into an error return; otherwise SIGPIPE would end the test program.
        ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::string rspClient::readRaw(size_t n, int milliseconds) {
    auto deadline = clock_::now() + std::chrono::milliseconds(milliseconds);
    std::string out;
    while (out.size() < n) {
        // Reading one byte at a time leaves everything after the n requested bytes in the socket
        // for the next call.
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, msLeft(deadline)) <= 0) {
            break;
        }
        char c;
        if (recv(fd_, &c, 1, 0) != 1) {
            break;
        }
        out.push_back(c);
    }
    return out;
}

std::string rspClient::readFrame(int milliseconds) {
    auto deadline = clock_::now() + std::chrono::milliseconds(milliseconds);
    std::string out;
    for (;;) {
        std::string c = readRaw(1, msLeft(deadline));
        if (c.empty()) {
            return "";
        }
        // Drops bytes ahead of the '$', such as a leftover '+'. The single deadline covers these
        // as well as the packet.
        if (out.empty() && c[0] != '$') {
            continue;
        }
        out += c;
        if (c[0] == '#') {
            std::string sum = readRaw(2, msLeft(deadline));
            return sum.size() == 2 ? out + sum : "";
        }
    }
}

// The checksum is the byte sum modulo 256 in two lowercase hex digits: "OK" gives 0x4f + 0x4b =
// 0x9a, so "$OK#9a". The body is not escaped here, so the caller must do that.
std::string rspClient::frame(const std::string &body) {
    uint8_t sum = 0;
    for (char c : body) {
        sum = uint8_t(sum + uint8_t(c));
    }
    char tail[4];
    snprintf(tail, sizeof tail, "#%02x", sum);
    return "$" + body + tail;
}

namespace {

std::string bodyOf(const std::string &frame) {
    // Four characters are the '$', the '#' and two digits, so "$#00" is a valid empty body,
    // distinct from "<no reply>".
    if (frame.size() < 4) {
        return "<no reply>";
    }
    std::string body = frame.substr(1, frame.size() - 4);
    // Rebuilds the frame and compares it whole, so a checksum in uppercase hex digits counts as
    // bad.
    if (rspClient::frame(body) != frame) {
        return "<bad checksum>";
    }
    return body;
}

} // namespace

std::string rspClient::transact(const std::string &body, int milliseconds) {
    if (!sendRaw(frame(body))) {
        return "<send failed>";
    }
    // The next byte must be the '+'; anything unread from an earlier exchange would be taken for
    // it. The ack and the reply each get the full time limit.
    std::string ack = readRaw(1, milliseconds);
    if (ack != "+") {
        return "<no ack>";
    }
    std::string reply = readFrame(milliseconds);
    if (reply.empty()) {
        return "<no reply>";
    }
    sendRaw("+");
    return bodyOf(reply);
}

std::string rspClient::transactNoAck(const std::string &body, int milliseconds) {
    if (!sendRaw(frame(body))) {
        return "<send failed>";
    }
    std::string reply = readFrame(milliseconds);
    return reply.empty() ? "<no reply>" : bodyOf(reply);
}

// Pending data is read and discarded until recv reports the end of the stream or an error; both
// count as closed. Silence up to the deadline gives false.
bool rspClient::closedByPeer(int milliseconds) {
    auto deadline = clock_::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        pollfd p = {fd_, POLLIN, 0};
        int ready = poll(&p, 1, msLeft(deadline));
        if (ready <= 0) {
            return false;
        }
        char c;
        ssize_t n = recv(fd_, &c, 1, 0);
        if (n <= 0) {
            return true;
        }
    }
}

gdbRun runGdb(const std::string &gdb, const std::string &elf, uint32_t port,
              const std::vector<std::string> &commands, int seconds, int interruptAfterMs) {
    gdbRun run;
    rspScratch dir;
    // -nx keeps the user's gdb startup files out of the run. The -ex commands run in order, so the
    // caller's commands start after the file is loaded and the connection attempted.
    std::vector<std::string> args = {"-nx", "-batch", "-ex", "set pagination off",
                                     "-ex", "set confirm off", "-ex", "file " + elf,
                                     "-ex", "target remote 127.0.0.1:" + std::to_string(port)};
    for (const std::string &c : commands) {
        args.push_back("-ex");
        args.push_back(c);
    }
    // gdb runs in the scratch directory, which is where "shell touch continuing" creates the file
    // awaited below.
    pid_t pid = spawn(gdb, args, {}, dir.path(), dir.file("gdb.out"));
    auto deadline = clock_::now() + std::chrono::seconds(seconds);
    if (interruptAfterMs) {
        // gdb says when it is about to continue (a command "shell touch continuing"); a busy
        // machine may take long to start gdb, and an interrupt before that would end gdb itself.
        while (!std::filesystem::exists(dir.file("continuing")) && msLeft(deadline)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(interruptAfterMs));
        // What a user's Ctrl-C does: gdb sends the interrupt to the target.
        kill(pid, SIGINT);
    }
    // Uses the deadline set at the start, so time spent waiting to interrupt counts against the
    // same limit.
    run.status = reap(pid, deadline, &run.timedOut);
    run.output = readAll(dir.file("gdb.out"));
    return run;
}

uint64_t symbolAddress(const std::string &nm, const std::string &elf, const std::string &name) {
    rspScratch dir;
    pid_t pid = spawn(nm, {elf}, {}, dir.path(), dir.file("nm.out"));
    if (reap(pid, clock_::now() + std::chrono::seconds(30), nullptr) != 0) {
        return 0;
    }
    std::istringstream in(readAll(dir.file("nm.out")));
    uint64_t address = 0;
    for (std::string line; std::getline(in, line);) {
        char kind;
        char symbol[256];
        unsigned long long value;
        // Lines without an address, as nm prints for undefined symbols, don't yield three fields
        // and are skipped. The width 255 leaves room for the terminator in symbol. If a name
        // occurs more than once, the last one wins.
        if (sscanf(line.c_str(), "%llx %c %255s", &value, &kind, symbol) == 3 && name == symbol) {
            address = value;
        }
    }
    return address;
}
