// Record and replay files: the state shared by a model's inputs, the "ZLK2" text format and the
// "ZLK1" binary one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "common/env.h"
#include "common/message.h"
#include "common/save_restore.h"
#include "pse/pse_ext.h"
#include "pse/pse_record.h"

namespace {

// The operations of one file version in one direction.
struct recAttrs {
    bool (*start)(recStateS *state, const char *path);
    // Both directions share this signature. Recording takes its input from event and data and
    // ignores buffer; replay fills event and buffer and ignores data.
    bool (*event)(recStateS *state, recEvent *event, void *buffer, uint32_t bufferSize,
                  const void *data);
    void (*end)(recStateS *state);
    // stream is a srSaveCxt in the record tables and a srRestoreCxt in the replay tables. Each
    // function casts it back, so a function placed in a table of the wrong direction would still
    // compile.
    void (*checkpoint)(recStateS *state, void *stream);
};

} // namespace

struct recStateS {
    // record and replay are set just while the flags recording and replaying are true; callers
    // test the flag before they go through the pointer.
    const recAttrs *record = nullptr;
    const recAttrs *replay = nullptr;
    // Recording "ZLK2": a run of equally spaced null events of one type not yet written.
    struct {
        // A count of 0 means that no run is held. Event k of the run, counted from 0, lies at
        // first + k * interval, and interval has no meaning until count reaches 2.
        uint32_t type = 0, count = 0;
        double first = 0, interval = 0;
    } pending;
    // Replaying "ZLK2": the null events that a repeat line stands for.
    struct {
        uint32_t type = 0, count = 0;
        double base = 0, interval = 0;
        // The next event of the run to deliver. It starts at 1 because event 0 is the null line
        // before the repeat line, which has been delivered already.
        uint32_t index = 0;
    } repeat;
    // The last null event read, the base of a repeat line that may follow it.
    uint32_t nullType = 0;
    double nullTime = 0;
    // A recording uses either recordText or recordFd, depending on its format, and a replay
    // likewise; the unused one stays null or -1. holdRecordFile relies on this to find the open
    // file.
    FILE *recordText = nullptr;
    FILE *replayText = nullptr;
    int recordFd = -1;
    int replayFd = -1;
    std::string modelName;
    std::string checkpointKey;
    bool recording = false;
    bool replaying = false;
    // Keeps the end-of-file warning to one and is also the answer of recReplayEnded. Once set, it
    // stays so for the life of the state.
    bool endReported = false;
    pcSchedRoot *root = nullptr;
    // The recorded file's identity while this state holds it.
    std::pair<dev_t, ino_t> recordFile{};
    bool recordFileHeld = false;
};

namespace {

constexpr char MAGIC_TEXT[] = "ZLK2";
constexpr char MAGIC_BINARY[] = "ZLK1";
// Longest name accepted from a file. The text reader's buffer adds two characters, for the newline
// and the terminating zero.
constexpr size_t MODEL_NAME_MAX = 4096;

long double nowSeconds(const recStateS *state) {
    return state->root ? pseExtGetCurrentTime(state->root) : 0.0L;
}

// Whole microseconds of the current time. The scheduler's time is a sum of quanta that cannot all
// be held exactly, so a time that is meant to be whole is nudged up before rounding down.
double nowMicros(const recStateS *state) {
    // The nudge is a millionth of a microsecond: 299.9999999 becomes 300.0000009 and rounds down
    // to 300 instead of 299. Recording and the replay's step check both use this function, so the
    // two agree on the rounding.
    return double(floorl(nowSeconds(state) * 1000000.0L + 1e-6L));
}

void checkName(const recStateS *state, const char *path, const std::string &fileName) {
    const std::string &model = state->modelName;
    size_t slash = model.rfind('/');
    std::string leaf = slash == std::string::npos ? model : model.substr(slash + 1);
    // For the model "top/uart0" a header of "top/uart0" or plain "uart0" is accepted. Another name
    // brings just a warning, and the replay goes on.
    if (fileName != model && fileName != leaf) {
        iMessage("W", "RR_RWHD", "Replay file '%s' header '%s' does not match this model. Should be '%s'",
                 path, fileName.c_str(), model.c_str());
    }
}

// The parsers call this without a return after it and rely on it not coming back; the abort
// upholds that should the message return.
[[noreturn]] void corrupted(const recStateS *state) {
    iMessage("F", "RR_RFC", "'%s' replay file corrupted", state->modelName.c_str());
    ZLK_ABORT("%s", "fatal message returned");
}

void checkSize(const recStateS *state, uint32_t bytes, uint32_t bufferSize) {
    if (bytes > bufferSize) {
        iMessage("F", "RR_RBSM",
                 "'%s' replay file buffer size mismatch (require %u bytes, only %u available)",
                 state->modelName.c_str(), bytes, bufferSize);
    }
}

// ---------------------------------------------------------------------------------------------
// "ZLK2": one line per event.

void writeNullLine(FILE *f, double time, uint32_t type) {
    fprintf(f, "%.1lf %u %u\n", time, type, 0u);
}

// Writes the held run as its first null line, then a repeat line if there is more than one event.
// First 1000, interval 500 and count 4 give "1000.0 78 0" and "* 4 500.0" for type 78; the count
// includes the first line's event. It must run before any other line is written, before the
// position is saved and before the file is closed.
void flushPending(recStateS *state) {
    auto &p = state->pending;
    if (!p.count) {
        return;
    }
    writeNullLine(state->recordText, p.first, p.type);
    if (p.count > 1) {
        fprintf(state->recordText, "* %u %.1lf\n", p.count, p.interval);
    }
    p.count = 0;
    fflush(state->recordText);
}

bool textRecordStart(recStateS *state, const char *path) {
    state->recordText = fopen(path, "w");
    if (!state->recordText) {
        iMessage("F", "RR_FORC", "Failed to open '%s' for recording", path);
        return false;
    }
    fprintf(state->recordText, "%s\n%s\n", MAGIC_TEXT, state->modelName.c_str());
    fflush(state->recordText);
    return true;
}

bool textRecordEvent(recStateS *state, recEvent *event, void *, uint32_t, const void *data) {
    FILE *f = state->recordText;
    auto &p = state->pending;
    if (!event->bytes) {
        double s = event->time;
        // The limit on count leaves room for one more increment without wrapping to 0, which would
        // mean an empty run.
        if (p.count && p.type == event->type && p.count <= 0xFFFFFFFEu) {
            // A second null event of the same type always fits, as it defines the interval.
            if (p.count == 1) {
                p.interval = s - p.first;
                p.count = 2;
                return true;
            }
            // With 1000 and 1500 held, the next event must be at 1000 + 2 * 500 = 2000 to join the
            // run; one at 2100 starts a new run. The exact comparison works because the times are
            // whole microseconds.
            if (s == p.first + p.count * p.interval) {
                p.count++;
                return true;
            }
        }
        flushPending(state);
        // A new run of one, held in memory until flushPending writes it.
        p = {event->type, 1, s, 0};
        return true;
    }
    // The held null events came earlier than this one, so their lines must go first.
    flushPending(state);
    fprintf(f, "%.1lf %u %u ", event->time, event->type, event->bytes);
    auto *bytes = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < event->bytes;) {
        uint32_t run = 1;
        while (i + run < event->bytes && bytes[i + run] == bytes[i]) {
            run++;
        }
        // Three or more equal bytes are shortened: 41 41 41 41 0a becomes "{41*4}0a". A pair is
        // written as plain digits, which take less room than the braces.
        if (run >= 3) {
            fprintf(f, "{%x*%u}", bytes[i], run);
            i += run;
        } else {
            fprintf(f, "%02x", bytes[i]);
            i++;
        }
    }
    fputc('\n', f);
    fflush(f);
    return true;
}

void textRecordEnd(recStateS *state) {
    // The last run exists in memory alone until this point, so closing without the flush would
    // lose it.
    flushPending(state);
    fclose(state->recordText);
    state->recordText = nullptr;
}

void textRecordSave(recStateS *state, void *stream) {
    // Brings the held events in front of the saved position. It also ends the run, so the first
    // line after that position is a full event and not a repeat line, which would need the null
    // line before it.
    flushPending(state);
    // textReplayRestore reads the value back with the same 32-bit type; the two must change
    // together.
    uint32_t position = uint32_t(ftell(state->recordText));
    srSaveValue(static_cast<srSaveCxt *>(stream), state->checkpointKey.c_str(), &position,
                sizeof position);
}

bool textReplayStart(recStateS *state, const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) {
        iMessage("F", "RR_FORP", "Failed to open '%s' for replay", path);
        return false;
    }
    state->replayText = f;
    char magic[8] = {};
    char name[MODEL_NAME_MAX + 2] = {};
    // recReplayStart has already compared the magic, so this line is read just to step past it.
    if (!fgets(magic, sizeof magic, f) || !fgets(name, sizeof name, f)) {
        corrupted(state);
    }
    name[strcspn(name, "\r\n")] = 0;
    checkName(state, path, name);
    return true;
}

// The bytes of an event: "{%x*%u}" runs and "%02x" bytes.
void readBytes(recStateS *state, FILE *f, uint8_t *buffer, uint32_t bytes) {
    for (uint32_t got = 0; got < bytes;) {
        int c = fgetc(f);
        if (c == '{') {
            unsigned value = 0, run = 0;
            // Testing run against bytes - got keeps the memset inside the event's size, and the
            // subtraction cannot wrap because got is below bytes here. An empty run is refused as
            // well.
            if (fscanf(f, "%x*%u}", &value, &run) != 2 || value > 0xff || !run ||
                run > bytes - got) {
                corrupted(state);
            }
            memset(buffer + got, int(value), run);
            got += run;
            continue;
        }
        // The bytes of an event end with its line.
        if (c == EOF || isspace(c)) {
            corrupted(state);
        }
        // Put back so that the conversion sees both digits. That conversion would skip white space
        // by itself and could take digits from the next line, which is why white space is ruled
        // out first.
        ungetc(c, f);
        unsigned value = 0;
        if (fscanf(f, "%2x", &value) != 1) {
            corrupted(state);
        }
        buffer[got++] = uint8_t(value);
    }
}

bool textReplayEvent(recStateS *state, recEvent *event, void *buffer, uint32_t bufferSize,
                     const void *) {
    FILE *f = state->replayText;
    auto &r = state->repeat;
    // Events come from three sources in turn: what is left of a repeat run, a repeat line that
    // starts one, or an ordinary event line.
    if (!r.count) {
        unsigned count = 0;
        // On an ordinary line this stops at the first digit, which is not a star, and consumes
        // nothing but leading white space, so the same line can still be read as an event below.
        if (fscanf(f, " * %u ", &count) == 1) {
            double interval = 0;
            if (fscanf(f, "%lg", &interval) != 1) {
                corrupted(state);
            }
            // After "1000.0 78 0" a line "* 4 500.0" starts at index 1 and yields 1500, 2000 and
            // 2500; the event at 1000 was returned from its own line.
            r = {state->nullType, count, state->nullTime, interval, 1};
        }
    }
    if (r.count) {
        if (r.index >= r.count) {
            // A run of one stands for its own line only.
            r.count = 0;
            return textReplayEvent(state, event, buffer, bufferSize, nullptr);
        }
        *event = {r.base + r.index * r.interval, r.type, 0};
        // Clearing count after the last event of the run makes the next call read from the file
        // again.
        if (++r.index >= r.count) {
            r.count = 0;
        }
    } else {
        double time = 0;
        unsigned type = 0, bytes = 0;
        int fields = fscanf(f, "%lg %u %u", &time, &type, &bytes);
        // Nothing left before the first field is the regular end of the file; a line that breaks
        // off later or does not parse counts as corrupted.
        if (fields == EOF) {
            return false;
        }
        if (fields != 3) {
            corrupted(state);
        }
        *event = {time, type, bytes};
        // Remembered because a repeat line carries neither type nor start time and takes both from
        // this line.
        if (!bytes) {
            state->nullType = type;
            state->nullTime = time;
        } else {
            checkSize(state, bytes, bufferSize);
            // Skips the blank between the size and the bytes, since readBytes treats white space
            // as corruption.
            fscanf(f, " ");
            readBytes(state, f, static_cast<uint8_t *>(buffer), bytes);
        }
        fscanf(f, " ");
    }
    long double now = nowSeconds(state);
    // The file holds microseconds, so an event at 1500.0 must be asked for when the simulation is
    // at 1500 us. A difference means that the model no longer polls at the times it did while
    // recording. Any fraction in the recorded time is dropped before comparing.
    if (floor(event->time) != nowMicros(state)) {
        iMessage("F", "RR_SEOS", "%s : Replay is out of step with original : now %lg then %lg",
                 state->modelName.c_str(), double(now), event->time / 1000000.0);
    }
    return true;
}

void textReplayEnd(recStateS *state) {
    fclose(state->replayText);
    state->replayText = nullptr;
}

void textReplayRestore(recStateS *state, void *stream) {
    // A run left over from before the restore would otherwise be delivered ahead of the events at
    // the restored position.
    state->repeat = {};
    uint32_t position = 0;
    srRestoreValue(static_cast<srRestoreCxt *>(stream), state->checkpointKey.c_str(), &position,
                   sizeof position);
    fseek(state->replayText, long(position), SEEK_SET);
}

// ---------------------------------------------------------------------------------------------
// "ZLK1": the 16-byte event records and their bytes, in host byte order.

bool writeAll(int fd, const void *data, size_t bytes) {
    auto *p = static_cast<const uint8_t *>(data);
    // write may accept fewer bytes than asked, so the rest is offered again until all are out or a
    // call makes no progress.
    while (bytes) {
        ssize_t n = write(fd, p, bytes);
        if (n <= 0) {
            return false;
        }
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

// Returns less than asked just when the file ends or a read fails, so callers detect a truncated
// item by comparing the result with the size they wanted.
size_t readAll(int fd, void *data, size_t bytes) {
    auto *p = static_cast<uint8_t *>(data);
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = read(fd, p + got, bytes - got);
        if (n <= 0) {
            break;
        }
        got += size_t(n);
    }
    return got;
}

bool binaryRecordStart(recStateS *state, const char *path) {
    state->recordFd = open(path, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
    if (state->recordFd < 0) {
        iMessage("F", "RR_FORC", "Failed to open '%s' for recording", path);
        return false;
    }
    writeAll(state->recordFd, MAGIC_BINARY, 4);
    // The extra byte is the terminating zero, by which binaryReplayStart finds the end of the
    // name. The magic before it has no terminator.
    writeAll(state->recordFd, state->modelName.c_str(), state->modelName.size() + 1);
    return true;
}

bool binaryRecordEvent(recStateS *state, recEvent *event, void *, uint32_t, const void *data) {
    // The struct goes out as it lies in memory, so changing the fields of recEvent changes the
    // file format. A null event is this record alone.
    writeAll(state->recordFd, event, sizeof *event);
    if (event->bytes) {
        writeAll(state->recordFd, data, event->bytes);
    }
    return true;
}

void binaryRecordEnd(recStateS *state) {
    close(state->recordFd);
    state->recordFd = -1;
}

void binaryRecordSave(recStateS *state, void *stream) {
    // write is unbuffered here, so the descriptor's offset already covers every event and no flush
    // is needed.
    uint64_t position = uint64_t(lseek(state->recordFd, 0, SEEK_CUR));
    srSaveValue(static_cast<srSaveCxt *>(stream), state->checkpointKey.c_str(), &position,
                sizeof position);
}

bool binaryReplayStart(recStateS *state, const char *path) {
    state->replayFd = open(path, O_RDONLY | O_CLOEXEC);
    if (state->replayFd < 0) {
        iMessage("F", "RR_FORP", "Failed to open '%s' for replay", path);
        return false;
    }
    iMessage("W", "RR_LFF",
             "%s : Replay file is legacy format (%s) - it is recommended to migrate to current "
             "format (%s)",
             state->modelName.c_str(), MAGIC_BINARY, MAGIC_TEXT);
    char magic[4];
    // The magic was compared in recReplayStart; reading it again just moves the descriptor on to
    // the model name.
    readAll(state->replayFd, magic, 4);
    std::string name;
    char c;
    // Stops at the terminating zero, at the end of the file or at the length limit, so a file
    // without a terminator cannot make the name grow without bound.
    while (readAll(state->replayFd, &c, 1) == 1 && c && name.size() < MODEL_NAME_MAX) {
        name += c;
    }
    checkName(state, path, name);
    return true;
}

bool binaryReplayEvent(recStateS *state, recEvent *event, void *buffer, uint32_t bufferSize,
                       const void *) {
    // Read into a local first, so the caller's event stays unchanged if the record or its bytes
    // are cut short. A cut-off record is treated as the end of the file.
    recEvent header;
    if (readAll(state->replayFd, &header, sizeof header) < sizeof header) {
        return false;
    }
    checkSize(state, header.bytes, bufferSize);
    if (readAll(state->replayFd, buffer, header.bytes) < header.bytes) {
        return false;
    }
    *event = header;
    return true;
}

void binaryReplayEnd(recStateS *state) {
    close(state->replayFd);
    state->replayFd = -1;
}

void binaryReplayRestore(recStateS *state, void *stream) {
    uint64_t position = 0;
    srRestoreValue(static_cast<srRestoreCxt *>(stream), state->checkpointKey.c_str(), &position,
                   sizeof position);
    lseek(state->replayFd, off_t(position), SEEK_SET);
}

// recRecordStart and recReplayStart pick one of these four tables, and every later call goes
// through the chosen one. The initialisers follow the field order of recAttrs; the last entry
// saves the position for recording and restores it for replay.
const recAttrs textRecord = {textRecordStart, textRecordEvent, textRecordEnd, textRecordSave};
const recAttrs textReplay = {textReplayStart, textReplayEvent, textReplayEnd, textReplayRestore};
const recAttrs binaryRecord = {binaryRecordStart, binaryRecordEvent, binaryRecordEnd,
                               binaryRecordSave};
const recAttrs binaryReplay = {binaryReplayStart, binaryReplayEvent, binaryReplayEnd,
                               binaryReplayRestore};

recStateS *ensureState(recStateP *state, pcSchedRoot *root, const char *modelName,
                       const char *checkpointKey) {
    // The first start, in either direction, fixes the names and the scheduler root; a later start
    // of the other direction finds the state and its own values are ignored.
    if (!*state) {
        *state = new recStateS;
        (*state)->modelName = modelName ? modelName : "";
        (*state)->checkpointKey = checkpointKey ? checkpointKey : "";
        (*state)->root = root;
    }
    return *state;
}

void freeIfIdle(recStateP *state) {
    // Recording and replay share the state, so it is freed just when neither is running. A refused
    // start uses this too, to drop a state made for nothing.
    if (*state && !(*state)->recording && !(*state)->replaying) {
        delete *state;
        *state = nullptr;
    }
}

} // namespace

namespace {

// Files being recorded in this process. A second recorder of the same file would truncate the
// first one's events and interleave its own with them, so it is refused.
std::mutex recordFilesLock;
// Keyed by device and inode, so a file reached through two different paths or links is still
// recognised as one.
std::set<std::pair<dev_t, ino_t>> recordFiles;

bool recordFileInUse(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        return false; // a file that does not exist yet is nobody's
    }
    std::lock_guard<std::mutex> guard(recordFilesLock);
    return recordFiles.count({st.st_dev, st.st_ino}) != 0;
}

// Runs after the file is opened, because a new file has no inode before that. Taking the identity
// from the open descriptor gives the file actually written, whatever its path names by then.
void holdRecordFile(recStateS *state) {
    int fd = state->recordText ? fileno(state->recordText) : state->recordFd;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(recordFilesLock);
    state->recordFile = {st.st_dev, st.st_ino};
    // The insert reports false when another state has the entry already. This state then does not
    // count as its holder, and releaseRecordFile leaves the entry alone.
    state->recordFileHeld = recordFiles.insert(state->recordFile).second;
}

void releaseRecordFile(recStateS *state) {
    if (state->recordFileHeld) {
        std::lock_guard<std::mutex> guard(recordFilesLock);
        recordFiles.erase(state->recordFile);
        state->recordFileHeld = false;
    }
}

} // namespace

bool recRecordStart(recStateP *statePointer, pcSchedRoot *root, const char *modelName,
                    const char *, const char *path, const char *checkpointKey) {
    recStateS *state = ensureState(statePointer, root, modelName, checkpointKey);
    // A further start is a success without effect: the first file stays in use and the new path is
    // ignored.
    if (state->recording) {
        return true;
    }
    // Must come before the start operation, which truncates the file.
    if (recordFileInUse(path)) {
        iMessage("E", "RR_FINU", "'%s' is already being recorded: not recording '%s' into it", path,
                 modelName);
        freeIfIdle(statePointer);
        return false;
    }
    const recAttrs *ops =
        iGetEnvUns32(CORVANE_PSE_RECORD_VERSION) == 1 ? &binaryRecord : &textRecord;
    state->recording = ops->start(state, path);
    state->record = state->recording ? ops : nullptr;
    if (state->recording) {
        holdRecordFile(state);
    }
    return state->recording;
}

bool recReplayStart(recStateP *statePointer, pcSchedRoot *root, const char *modelName,
                    const char *, const char *path, const char *checkpointKey) {
    recStateS *state = ensureState(statePointer, root, modelName, checkpointKey);
    if (state->replaying) {
        return true;
    }
    // The file is opened briefly to read its magic and closed again; the start function of the
    // chosen format then opens it anew and reads from the beginning.
    char magic[4] = {};
    FILE *f = fopen(path, "rb");
    if (!f) {
        iMessage("F", "RR_FORP", "Failed to open '%s' for replay", path);
        return false;
    }
    size_t got = fread(magic, 1, 4, f);
    fclose(f);
    const recAttrs *ops = nullptr;
    if (got == 4 && !memcmp(magic, MAGIC_BINARY, 4)) {
        ops = &binaryReplay;
    } else if (got == 4 && !memcmp(magic, MAGIC_TEXT, 4)) {
        ops = &textReplay;
    } else {
        iMessage("F", "RR_RBHD", "Replay file '%s' has invalid header", path);
        return false;
    }
    state->replaying = ops->start(state, path);
    state->replay = state->replaying ? ops : nullptr;
    return state->replaying;
}

void recRecordEvent(recStateP state, uint32_t type, uint32_t bytes, const void *data) {
    if (!state || !state->recording) {
        return;
    }
    // A size without data becomes a null event, so the event functions are not handed a null
    // pointer with a length.
    recEvent event = {nowMicros(state), type, data ? bytes : 0};
    state->record->event(state, &event, nullptr, 0, data);
}

bool recReplayEvent(recStateP state, recEvent *event, void *buffer, uint32_t bufferSize) {
    if (!state || !state->replaying) {
        return false;
    }
    if (state->replay->event(state, event, buffer, bufferSize, nullptr)) {
        // With a recording active too, the replayed event is copied into it, stamped with the
        // current time. Replaying a "ZLK1" file while recording text thus yields the same inputs
        // in "ZLK2". Without a recording the call returns at once.
        recRecordEvent(state, event->type, event->bytes, buffer);
        return true;
    }
    if (!state->endReported) {
        iMessage("W", "RR_SEEOF", "%s : End of replay file at %e : No more events to send",
                 state->modelName.c_str(), double(nowSeconds(state)));
        state->endReported = true;
    }
    return false;
}

bool recRecordActive(recStateP state) { return state && state->recording; }
bool recReplayActive(recStateP state) { return state && state->replaying; }
bool recReplayEnded(recStateP state) { return state && state->endReported; }

void recRecordFinish(recStateP *statePointer) {
    recStateS *state = *statePointer;
    if (!state) {
        return;
    }
    if (state->recording) {
        // Uses just the identity stored in the state, so it does not depend on the file being
        // open.
        releaseRecordFile(state);
        state->record->end(state);
    }
    state->record = nullptr;
    state->recording = false;
    freeIfIdle(statePointer);
}

void recReplayFinish(recStateP *statePointer) {
    recStateS *state = *statePointer;
    if (!state) {
        return;
    }
    if (state->replaying) {
        // The end function closes the file and must run while replay still points to its table,
        // hence before the pointer is cleared.
        state->replay->end(state);
    }
    state->replay = nullptr;
    state->replaying = false;
    // If no recording keeps the state alive it is freed here, and recReplayEnded then answers
    // false for the cleared pointer.
    freeIfIdle(statePointer);
}

void recRecordSave(srSaveCxt *stream, recStateP state) {
    // Stores nothing unless a recording is active; recReplayRestore likewise acts just on an
    // active replay. Both use the state's one checkpoint key, so a position saved by a recording
    // run can place the file in a replay run.
    if (state && state->recording) {
        state->record->checkpoint(state, stream);
    }
}

void recReplayRestore(srRestoreCxt *stream, recStateP state) {
    if (state && state->replaying) {
        state->replay->checkpoint(state, stream);
    }
}
