// What the RSP tests need around the product: the product running in the background with its
// debug port, a small RSP client speaking raw packets, and gdb run in batch mode. Everything has
// a time limit, so that a fault makes a test fail, never hang.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A private directory, removed at the end.
class rspScratch {
  public:
    rspScratch();
    ~rspScratch();
    rspScratch(const rspScratch &) = delete;
    rspScratch &operator=(const rspScratch &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The product started in the background; it writes its port to a port file.
class productProcess {
  public:
    // args without the program name; env entries "NAME=value" are added to the environment;
    // files (name, content) are written to its working directory first.
    productProcess(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                   const std::vector<std::pair<std::string, std::string>> &files = {});
    ~productProcess();
    productProcess(const productProcess &) = delete;
    productProcess &operator=(const productProcess &) = delete;
    // The port from the port file, waiting for it up to seconds; 0 when it never came.
    uint32_t port(int seconds = 30);
    // Waits for the end up to seconds (then kills it); the exit status or -1.
    int wait(int seconds = 30);
    std::string output() const;
    bool running();
    const rspScratch &directory() const { return dir_; }

  private:
    rspScratch dir_;
    pid_t pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
};

// A raw RSP connection to 127.0.0.1.
class rspClient {
  public:
    explicit rspClient(uint32_t port);
    ~rspClient();
    bool connected() const { return fd_ >= 0; }
    bool sendRaw(const std::string &bytes);
    // Reads exactly n bytes (or until the time limit); what arrived.
    std::string readRaw(size_t n, int milliseconds = 10000);
    // One framed packet "$...#cs" read whole, or "" on timeout; checksums are checked by caller.
    std::string readFrame(int milliseconds = 10000);
    // Sends a packet in ack mode: the '+' for it, the reply frame and our '+'. The reply body,
    // or "<no ack>" / "<no reply>" / "<bad checksum>".
    std::string transact(const std::string &body, int milliseconds = 10000);
    // In no-ack mode: send and read the reply body without acknowledgements.
    std::string transactNoAck(const std::string &body, int milliseconds = 10000);
    // True when the server has closed the connection (within the time limit).
    bool closedByPeer(int milliseconds = 10000);
    void close();

    static std::string frame(const std::string &body);

  private:
    int fd_ = -1;
};

// gdb-multiarch in batch mode with the given commands; killed after seconds. With
// interruptAfterMs, gdb gets SIGINT that long after a command "shell touch continuing" ran.
struct gdbRun {
    int status = -1;
    bool timedOut = false;
    std::string output;
};
gdbRun runGdb(const std::string &gdb, const std::string &elf, uint32_t port,
              const std::vector<std::string> &commands, int seconds = 60,
              int interruptAfterMs = 0);

// The address of a symbol from nm, or 0.
uint64_t symbolAddress(const std::string &nm, const std::string &elf, const std::string &name);
