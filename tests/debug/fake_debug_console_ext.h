// The control-file entries the stand-in for the launchers' forwarders hands out.
#pragma once

#include <string>
#include <vector>

struct fakeEntry {
    fakeEntry(std::string v, std::string t = "") : value(std::move(v)), target(std::move(t)) {}
    std::string value;
    std::string target; // processor pattern of gdb command files
    bool used = false;
};

struct fakeEntries {
    std::vector<fakeEntry> searchPaths, batchFiles, substPaths, cmdFiles;
};
extern fakeEntries fakeControlFile;
