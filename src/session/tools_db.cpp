// The tools database: built-in entries and the optional XML file.
#include "session/tools_db.h"

#include <cstring>

#include <pugixml.hpp>

#include "common/env.h"
#include "common/file_util.h"
#include "common/message.h"
#include "common/strings.h"

namespace {

tiEntry builtin[] = {
    {nullptr, nullptr, "processor", nullptr, nullptr, nullptr, TI_MAKER_VENDOR, "intercept",
     "qevHelper", "1.0", 0},
    {nullptr, nullptr, "processor", nullptr, nullptr, nullptr, TI_MAKER_VENDOR, "intercept",
     "qevTools", "1.0", 0},
    {nullptr, nullptr, "builtin", "pse", nullptr, nullptr, TI_MAKER_VENDOR, "intercept",
     "qevHelper", "1.0", 0},
    {nullptr, nullptr, "builtin", "pse", nullptr, nullptr, TI_MAKER_VENDOR, "intercept", "qevTools",
     "1.0", 0},
};

struct tiList {
    tiEntryP head;
    tiEntryP *tail = &head;
    bool fileRead;
};

tiList list;

void append(tiEntryP entry) {
    entry->next = nullptr;
    *list.tail = entry;
    list.tail = &entry->next;
}

bool matches(const char *query, const char *pattern) {
    return !query || !pattern || strGlob(query, pattern);
}

const char *copyAttr(memoryAccountP account, const pugi::xml_node &node, const char *name) {
    pugi::xml_attribute a = node.attribute(name);
    return a ? memoryStralloc(account, a.value()) : nullptr;
}

[[noreturn]] void badFile(const char *what, const char *path) {
    iMessage("F", "XC_IF", "%s in processor code database '%s'", what, path);
    ZLK_ABORT("unexpected return");
}

void addEntry(memoryAccountP account, const pugi::xml_node &processor, const pugi::xml_node &tool) {
    auto entry = static_cast<tiEntryP>(memoryCalloc(account, sizeof(tiEntry), alignof(tiEntry)));
    entry->vendor = copyAttr(account, processor, "vendor");
    entry->library = copyAttr(account, processor, "library");
    entry->name = copyAttr(account, processor, "name");
    entry->version = copyAttr(account, processor, "version");
    entry->variant = copyAttr(account, processor, "variant");
    entry->toolVendor = copyAttr(account, tool, "vendor");
    entry->toolLibrary = copyAttr(account, tool, "library");
    entry->toolName = copyAttr(account, tool, "name");
    entry->toolVersion = copyAttr(account, tool, "version");
    entry->allocated = 1;
    append(entry);
}

void readFile(memoryAccountP account) {
    const char *path = iGetEnvString(CORVANE_TOOL_DATA_FILE);
    if (!path || !ftRegularFileExists(path)) {
        return;
    }
    pugi::xml_document document;
    if (!document.load_file(path)) {
        return;
    }
    pugi::xml_node root = document.document_element();
    if (strcmp(root.name(), "tools") != 0) {
        return;
    }
    bool any = false;
    for (pugi::xml_node spec : root.children("spec")) {
        pugi::xml_node processor, tool;
        for (pugi::xml_node child : spec.children()) {
            if (!strcmp(child.name(), "processor")) {
                processor = child;
            } else if (!strcmp(child.name(), "tool")) {
                tool = child;
            }
            if (processor && tool) {
                addEntry(account, processor, tool);
                any = true;
            }
        }
        if (!processor || !tool) {
            badFile("missing processor or tool", path);
        }
    }
    if (!any) {
        badFile("no <spec> entries", path);
    }
}

void freeText(memoryAccountP account, const char *text) {
    if (text) {
        memoryStrFree(account, text);
    }
}

} // namespace

void tiInit(memoryAccountP account) {
    list.head = nullptr;
    list.tail = &list.head;
    for (tiEntry &e : builtin) {
        append(&e);
    }
    if (list.fileRead) {
        return;
    }
    list.fileRead = true;
    readFile(account);
}

tiEntryP tiNextEntryMatching(tiEntryP previous, const tiQuery *query) {
    for (tiEntryP e = previous ? previous->next : list.head; e; e = e->next) {
        if (matches(query->vendor, e->vendor) && matches(query->library, e->library) &&
            matches(query->name, e->name) && matches(query->version, e->version) &&
            matches(query->variant, e->variant)) {
            return e;
        }
    }
    return nullptr;
}

void tiFree(memoryAccountP account) {
    for (tiEntryP e = list.head, next; e; e = next) {
        next = e->next;
        if (!e->allocated) {
            continue;
        }
        for (const char *text : {e->vendor, e->library, e->name, e->version, e->variant,
                                 e->toolVendor, e->toolLibrary, e->toolName, e->toolVersion}) {
            freeText(account, text);
        }
        memoryFree(account, e, sizeof(tiEntry));
    }
    list.head = nullptr;
    list.tail = &list.head;
}
