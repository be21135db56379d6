/*
 * Decides whether a path named by a debugger may be used to save or restore state, and hands back
 * its resolved form. Both policy values live in this file: sessSetDebuggerStatePolicy writes them
 * and sessDebuggerStatePath reads them on each request. A restore resolves the whole path, because
 * the file must exist. A save resolves just the parent directory, because the file may be new, and
 * then checks or creates the last component. Each rejection goes through refuse, and *resolved is
 * written only on success.
 */
#include "session/debugger_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/message.h"

namespace {

std::string allowedDirectory; // empty: the working directory
bool replaceAllowed;

// The path with every link resolved, or "" (errno set) when some part of it does not exist.
std::string resolvedPath(const char *path) {
    char *resolved = realpath(path, nullptr);
    std::string text = resolved ? resolved : "";
    free(resolved);
    return text;
}

bool inside(const std::string &path, const std::string &directory) {
    // The root directory already ends in a slash, so the boundary test below would fail for
    // "/etc", whose character 1 is 'e'.
    if (directory == "/") {
        return true;
    }
    // A bare prefix match is not enough: "/tmp/ab" starts with "/tmp/a", but its character 6 is
    // 'b', not '/', so it counts as outside.
    return path.compare(0, directory.size(), directory) == 0 &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

bool refuse(const char *path, bool forSave, const std::string &reason) {
    iMessage("W", "OP_SRDP",
             forSave ? "A debugger may not save the platform state to '%s': %s"
                     : "A debugger may not restore the platform state from '%s': %s",
             path, reason.c_str());
    return false;
}

} // namespace

void sessSetDebuggerStatePolicy(const char *directory, bool replace) {
    allowedDirectory = directory ? directory : "";
    replaceAllowed = replace;
}

bool sessDebuggerStatePath(const char *path, bool forSave, std::string *resolved) {
    if (!path || !*path) {
        return refuse("", forSave, "no file is named");
    }
    const char *directory = allowedDirectory.empty() ? "." : allowedDirectory.c_str();
    std::string allowed = resolvedPath(directory);
    if (allowed.empty()) {
        return refuse(path, forSave,
                      std::string("the directory '") + directory + "' cannot be found");
    }
    std::string outside =
        "it lies outside '" + allowed + "' (--rspstatedir names the directory a debugger may use)";
    if (!forSave) {
        std::string file = resolvedPath(path);
        struct stat status;
        if (file.empty() || stat(file.c_str(), &status) != 0) {
            return refuse(path, false, strerror(errno));
        }
        if (!inside(file, allowed)) {
            return refuse(path, false, outside);
        }
        if (!S_ISREG(status.st_mode)) {
            return refuse(path, false, "it is not a regular file");
        }
        *resolved = file;
        return true;
    }
    std::string text = path;
    size_t slash = text.rfind('/');
    std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    // "a/b" gives parent "a", "b" gives ".", and "/b" (slash at 0) gives "/".
    std::string parentText = slash == std::string::npos ? "." : slash ? text.substr(0, slash) : "/";
    // "dir/" leaves an empty base, and ".." would step out of the parent that is checked below.
    if (base.empty() || base == "." || base == "..") {
        return refuse(path, true, "it names no file");
    }
    std::string parent = resolvedPath(parentText.c_str());
    if (parent.empty()) {
        return refuse(path, true, std::string("its directory: ") + strerror(errno));
    }
    if (!inside(parent, allowed)) {
        return refuse(path, true, outside);
    }
    std::string file = (parent == "/" ? "" : parent) + "/" + base;
    struct stat status;
    // lstat looks at the link itself, so even a dangling link is found here.
    if (lstat(file.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            return refuse(path, true, "it is a symbolic link");
        }
        if (!S_ISREG(status.st_mode)) {
            return refuse(path, true, "it is not a regular file");
        }
        if (!replaceAllowed) {
            return refuse(path, true,
                          "the file exists (--rspstatereplace lets a debugger replace files)");
        }
    } else {
        // The new file is made here, so that a link put in its place meanwhile is not followed.
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            return refuse(path, true, strerror(errno));
        }
        // The empty file stays, so a repeated request for this path needs replaceAllowed.
        close(fd);
    }
    *resolved = file;
    return true;
}
