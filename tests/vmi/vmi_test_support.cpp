/*
 * Collects message-system lines for tests through a static callback that gets the log object back
 * as its user pointer.
 */
#include "vmi_test_support.h"

#include "common/message.h"

MessageLog::MessageLog() { iMessageSetNotify(notify, this); }

// Unregisters so that no later message reaches a destroyed object; a listener set earlier is not
// put back.
MessageLog::~MessageLog() { iMessageSetNotify(nullptr, nullptr); }

void MessageLog::notify(void *user, const char *text) {
    static_cast<MessageLog *>(user)->lines_.push_back(text);
}

bool MessageLog::contains(const std::string &text) const {
    for (const std::string &line : lines_) {
        // Each entry is searched alone, so text spanning two entries is not found.
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string MessageLog::all() const {
    std::string text;
    for (const std::string &line : lines_) {
        text += line;
        text += "\n";
    }
    return text;
}

std::string fixturePath(const std::string &name) {
    return std::string(ZLK_VMI_FIXTURES) + "/" + name + ".so";
}
