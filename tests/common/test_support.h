// Helpers shared by the foundation tests.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

// Runs fn with standard output captured and returns what it printed.
std::string captureStdout(const std::function<void()> &fn);
std::string captureStderr(const std::function<void()> &fn);

// Sends standard output to standard error, so that death tests can match what a dying child
// printed on either.
void stdoutToStderr();

// Sets (or with nullptr unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    bool had_;
    std::string old_;
};

// A fresh directory under the test's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);
