// Argument files: text files of the same flags as the command line, cut into tokens at white
// space, with '#' at the start of a token beginning a comment to the end of the line.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/arg_parser_internal.h"
#include "common/file_util.h"
#include "common/message.h"

namespace {

constexpr uint64_t ARG_FILE_MAX_BYTES = 100000;

// The files being read, outermost first: a file that names itself, directly or through others,
// would otherwise be read until the stack runs out.
std::vector<std::string> activeFiles;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Cuts the text in place; the tokens point into it.
void tokenise(std::string *text, std::vector<const char *> *tokens) {
    for (char &c : *text)
        if (c == 0)
            c = ' ';
    size_t length = text->size();
    char *data = text->data();
    size_t i = 0;
    while (i < length) {
        while (i < length && isBlank(data[i]))
            i++;
        if (i == length)
            break;
        if (data[i] == '#') {
            while (i < length && data[i] != '\n')
                i++;
            continue;
        }
        tokens->push_back(data + i);
        while (i < length && !isBlank(data[i]))
            i++;
        if (i < length)
            data[i++] = 0;
    }
}

bool readWhole(const char *path, std::string *text) {
    if (!ftFileExists(path)) {
        iMessage("E", "CM_NF", "'%s' not found", path);
        return false;
    }
    if (!ftRegularFileExists(path)) {
        iMessage("E", "CM_NRF", "'%s' is not a regular file", path);
        return false;
    }
    uint64_t size = ftFilesize(path);
    if (size < 1 || size > ARG_FILE_MAX_BYTES) {
        iMessage("E", "CM_BLF", "'%s' does not look like a control file", path);
        return false;
    }
    FILE *file = fopen(path, "rb");
    if (!file) {
        iMessage("E", "CM_NCF", "Unable to read control file '%s'", path);
        return false;
    }
    text->resize(size);
    size_t got = fread(text->data(), 1, size, file);
    fclose(file);
    if (got != size) {
        iMessage("E", "CM_NLF", "Unable to read all the control file '%s'", path);
        return false;
    }
    return true;
}

} // namespace

bool argParseFile(argParserP parser, const char *path) {
    std::string text;
    if (!readWhole(path, &text))
        return false;

    char resolved[PATH_MAX];
    std::string key = realpath(path, resolved) ? resolved : path;
    for (const std::string &active : activeFiles) {
        if (active == key) {
            iMessage("E", "CM_NEST", "Argument file '%s' includes itself", path);
            return false;
        }
    }

    std::vector<const char *> argv{parser->program};
    tokenise(&text, &argv);
    activeFiles.push_back(key);
    bool ok = argParseVector(parser, static_cast<int>(argv.size()), argv.data(), path);
    activeFiles.pop_back();
    return ok;
}
