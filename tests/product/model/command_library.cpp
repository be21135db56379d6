// An extension library that publishes two commands on its processor: "show", which takes its
// words as they are and answers with them, and "set", whose "-times" and "-label" arguments are
// parsed into variables of the instance. Both answers name the processor and the instance the
// command was called for, so a test sees that each call reached the right one. The destructor
// reports the label it finds.
#include <cstdio>
#include <cstring>

#include "command_library.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

commandLibraryObject *objectOf(vmiosObjectP object) {
    return reinterpret_cast<commandLibraryObject *>(object);
}

// Starts the answer with the instance; false when the call came with another processor or
// instance than the one the instance was made with.
bool begin(vmiProcessorP processor, vmiosObjectP object, const char *command) {
    commandLibraryObject *o = objectOf(object);
    if (o->self != object || o->processor != processor) {
        return false;
    }
    snprintf(o->answer, sizeof o->answer, "%s %s", command, vmirtGetProcessorName(processor));
    return true;
}

void append(commandLibraryObject *o, const char *text) {
    size_t used = strlen(o->answer);
    snprintf(o->answer + used, sizeof o->answer - used, " %s", text);
}

const char *show(vmiProcessorP processor, vmiosObjectP object, Int32 argc, const char *argv[]) {
    if (!begin(processor, object, "show")) {
        return "wrong instance";
    }
    commandLibraryObject *o = objectOf(object);
    char values[64];
    snprintf(values, sizeof values, "times=%u label=%s", o->times, o->label ? o->label : "-");
    append(o, values);
    for (Int32 i = 0; i < argc; i++) {
        append(o, argv[i]);
    }
    return o->answer;
}

const char *set(vmiProcessorP processor, vmiosObjectP object, Uns32 argc,
                vmiCommandArgValueP values) {
    if (!begin(processor, object, "set")) {
        return "wrong instance";
    }
    commandLibraryObject *o = objectOf(object);
    char text[64];
    for (Uns32 i = 0; i < argc; i++) {
        const vmiCommandArgValue &v = values[i];
        if (!v.given) {
            continue;
        }
        if (v.type == VMI_CA_UNS32) {
            snprintf(text, sizeof text, "%s=%u", v.name, v.value.u32);
        } else {
            snprintf(text, sizeof text, "%s=%s", v.name, v.value.s);
        }
        append(o, text);
    }
    return o->answer;
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP, void *) {
    commandLibraryObject *o = objectOf(object);
    o->self = object;
    o->processor = processor;
    o->show = vmiosAddCommand(processor, object, "show", "show the instance and the words given",
                              show, 0);
    o->set = vmiosAddCommandParse(processor, object, "set", "set the instance's values", set, 0);
    // Without a platform object there is no command to add arguments to.
    if (o->set) {
        vmirtAddArg(o->set, "times", "how many times", VMI_CA_UNS32, 0, 1, &o->times);
        vmirtAddArg(o->set, "label", "a label", VMI_CA_STRING, 0, 0, &o->label);
    }
}

// Tells what the instance's "-label" variable holds when the instance goes.
void destructor(vmiProcessorP processor, vmiosObjectP object) {
    const char *label = objectOf(object)->label;
    vmiMessage("I", "CL_END", "%s: label at destruction: %s", vmirtGetProcessorName(processor),
               label ? label : "none");
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "commands",
            .objectSize = sizeof(commandLibraryObject),
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .destructorCB = destructor,
            .vlnv = {"test.zlk.org", "intercept", "commands", "1.0"},
        },
    .intercepts = {{}},
};
