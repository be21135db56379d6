// Runs the product binary in a private working directory and collects what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct productRun {
    int status = -1;      // exit status, or -1 when it ended by a signal
    int signal = 0;       // the signal that ended it, or 0
    bool timedOut = false; // killed after the time-out
    std::string output;   // standard output and standard error, interleaved
};

// A directory of its own for one test, removed with everything in it at the end.
class scratchDir {
  public:
    scratchDir();
    ~scratchDir();
    scratchDir(const scratchDir &) = delete;
    scratchDir &operator=(const scratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// args do not include the program name; env entries are "NAME=value" added to the environment.
productRun runProduct(const std::vector<std::string> &args, const std::string &directory,
                      const std::vector<std::string> &env = {});
// The same, killing the run (with anything it started) after timeoutSeconds.
productRun runProductFor(const std::vector<std::string> &args, const std::string &directory,
                         int timeoutSeconds);

// The same, with SIGINT sent to the product afterMs into the run (as control-C would).
productRun runProductInterrupted(const std::vector<std::string> &args,
                                 const std::string &directory, int afterMs, int timeoutSeconds);

// The arguments that make the test processor stand in for the RISC-V model.
std::vector<std::string> withTestProcessor(std::vector<std::string> args);
std::string testProgram(const char *name);
std::string readFile(const std::string &path);
