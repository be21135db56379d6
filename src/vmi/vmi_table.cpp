// The engine's own binding table, its default stubs, and the two fill functions. The engine's
// morph-time and message entry points call through this table exactly as model code calls
// through its own, so both reach the same functions by the same road.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/async_state.h"
#include "common/message.h"
#include "vmi/harness.h"
#include "vmi/vmi_bindings.h"

namespace {

// A slot nobody bound: the run ends through the one exit path, so temporary model files are
// removed and the log and result file are written.
[[noreturn]] void engineStubUndefined(const char *name) {
    printf("%s\n: callback undefined\n\n", name);
    fflush(stdout);
    iExit(1);
}

} // namespace

#define VMI_STUB_UNDEFINED(name) engineStubUndefined(name)
#define VMI_STUB_TABLE_STORAGE
#include "vmi/impl/vmi_stub_table.inc"

const char *const vmiSlotBindingName[VMI_SLOT_COUNT] = {
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper) #binding,
#define VMI_DATA(index, name, binding) #binding,
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA
};

const char *const vmiSlotName[VMI_SLOT_COUNT] = {
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper) #name,
#define VMI_DATA(index, name, binding) #name,
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA
};

void vmiInit(vmiStubsP table, const char *version, ...) {
    (void)version;
    va_list ap;
    va_start(ap, version);
    for (unsigned i = 0; i < VMI_SLOT_COUNT; i++) {
        void *value = va_arg(ap, void *);
        if (value) {
            memcpy(reinterpret_cast<char *>(table) + i * sizeof(void *), &value, sizeof value);
        }
    }
    va_end(ap);
    uint32_t mxcsr;
    uint16_t controlWord;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(controlWord));
    table->mxcsr = mxcsr;
    table->x87ControlWord = controlWord;
}

const vmiRunTimeFn *harInitRT(void) { return harRunTimeTable; }

#define VMI_FILL_RT(name) reinterpret_cast<void *>(vmiEngineBindings.name)
#define VMI_FILL_MT(name) VMI_FILL_RT(name)
#define VMI_FILL_MSG(name) VMI_FILL_RT(name)
#define VMI_FILL_SHD(name) VMI_FILL_RT(name)
#define VMI_FILL_RSV(name) static_cast<void *>(nullptr)

const vmiRunTimeFn *harConfigureVmiStubs(vmiStubsP table) {
    // vmiInit reads exactly one value per slot; the trailing null only ends the list.
    vmiInit(table, VMI_VERSION,
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper)            \
    VMI_FILL_##kind(name),
#define VMI_DATA(index, name, binding) static_cast<void *>(&asyncStateCurrent),
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA
            static_cast<void *>(nullptr));
    table->runTime = harInitRT();
    return table->runTime;
}
