// Memory-model components of a scheduler.
#include "common/message.h"
#include "memory/mem_ext.h"
#include "memory/memory.h"

// Components come with their own models; a platform without them has nothing to initialise.
void mmcInitialize(pcSchedRoot *root) {
    if (void **list = memExtGetMMCList(root); list && *list) {
        ZLK_ABORT("%s", "memory-model components are not available in this build");
    }
}
