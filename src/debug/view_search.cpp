// Searches of the view-object tree by path pattern.
#include <cstring>
#include <string>

#include "common/message.h"
#include "debug/view_internal.h"

namespace {

// A path matches when it ends with the pattern at a component boundary; a pattern that starts
// with "/" must be the whole path.
bool pathMatches(const char *path, const char *pattern) {
    size_t n = strlen(path);
    size_t l = strlen(pattern);
    if (n < l || (pattern[0] == '/' && l != n) || strcmp(path + n - l, pattern)) {
        return false;
    }
    return l == n || l == 0 || pattern[0] == '/' || path[n - l - 1] == '/';
}

bool objectMatches(dvObjectP object, const char *pattern) {
    return object->name && pathMatches(dvGetObjectPath(object), pattern);
}

// Results are appended in walk order.
struct PendingBuilder {
    dvPendingS **tail;
    explicit PendingBuilder(dvPendingS *&list) : tail(&list) { dvPendingClear(list); }
    void add(uint32_t id) {
        auto *p = static_cast<dvPendingS *>(memoryCalloc(dv.account, sizeof(dvPendingS), 8));
        p->id = id;
        *tail = p;
        tail = &p->next;
    }
};

// The next pending result still alive.
void *takePending(dvPendingS *&list) {
    while (dvPendingS *p = list) {
        list = p->next;
        void *record = dvLookupId(p->id);
        memoryFree(dv.account, p, sizeof(dvPendingS));
        if (record) {
            return record;
        }
    }
    return nullptr;
}

// Splits "objects/name" at its last '/'; without one the object pattern is empty.
struct MemberPattern {
    std::string objects;
    const char *name;
    explicit MemberPattern(const char *pattern) {
        const char *slash = strrchr(pattern, '/');
        objects.assign(pattern, slash ? slash - pattern : 0);
        name = slash ? slash + 1 : pattern;
    }
    // The root without a name is considered only for an empty object pattern.
    bool owner(dvObjectP object) const {
        return object->name ? pathMatches(dvGetObjectPath(object), objects.c_str())
                            : object == dv.root && objects.empty();
    }
};

template <class T> bool nameIs(T *member, const char *name) {
    return member->name && !strcmp(member->name, name);
}

// Actions or events of a name on the objects that match; the empty pattern lists them all.
template <class T> void *findMembers(const char *pattern, dvPendingS *&pending, T *dvObjectS::*first) {
    if (!dv.root) {
        return nullptr;
    }
    if (pattern) {
        PendingBuilder results(pending);
        MemberPattern match(pattern);
        dvWalk(dv.root, [&](dvObjectP o) {
            for (T *member = o->*first; member; member = member->next) {
                if (!*pattern || (nameIs(member, match.name) && match.owner(o))) {
                    results.add(member->id);
                }
            }
        });
    }
    return takePending(pending);
}

} // namespace

extern "C" {

dvObjectP dvFindObject(const char *pattern) {
    if (!dv.root) {
        return nullptr;
    }
    if (pattern) {
        PendingBuilder results(dv.pendingObjects);
        dvWalk(dv.root, [&](dvObjectP o) {
            if (objectMatches(o, pattern)) {
                results.add(o->id);
            }
        });
    }
    return static_cast<dvObjectP>(takePending(dv.pendingObjects));
}

dvActionP dvFindAction(const char *pattern) {
    return static_cast<dvActionP>(findMembers(pattern, dv.pendingActions, &dvObjectS::firstAction));
}

dvEventP dvFindEvent(const char *pattern) {
    return static_cast<dvEventP>(findMembers(pattern, dv.pendingEvents, &dvObjectS::firstEvent));
}

dvEventP dvFindEventsIn(const char *pattern) {
    if (!dv.root) {
        return nullptr;
    }
    if (pattern) {
        PendingBuilder results(dv.pendingEvents);
        dvObjectP top = nullptr;
        dvWalk(dv.root, [&](dvObjectP o) {
            if (!top && objectMatches(o, pattern)) {
                top = o;
            }
        });
        if (top) {
            dvWalk(top, [&](dvObjectP o) {
                for (dvEventP e = o->firstEvent; e; e = e->next) {
                    results.add(e->id);
                }
            });
        }
    }
    return static_cast<dvEventP>(takePending(dv.pendingEvents));
}
}
