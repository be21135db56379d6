/*
 * Captures output, redirects streams, and sets up and undoes environment variables, temporary
 * directories and files for the tests.
 */
#include "test_support.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

std::string captureStdout(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    // Text still in the stdio buffer would otherwise miss the capture.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string captureStderr(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    fn();
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

void stdoutToStderr() {
    // Flushing first sends text already buffered to the old destination; after dup2 it would go to
    // standard error.
    fflush(stdout);
    dup2(2, 1);
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    // Remembers whether the variable existed, since an empty value and no value must be restored
    // differently. The old text is copied before setenv can overwrite it.
    had_ = old != nullptr;
    if (had_) {
        old_ = old;
    }
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zlktestXXXXXX";
    // mkdtemp replaces the X characters in place, so the template string itself becomes the path.
    char *made = mkdtemp(tmpl.data());
    if (!made) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}
