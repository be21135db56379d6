// The documentation operations of processor models: one line each onto the documentation tree
// of the model interface (linked with the core's forwarders).
#include <cstdio>

#include "core/pc_commands.h"
#include "core/pc_count.h"
#include "vmi/doc.h"

// Passes each documentation call of a model on to the document tree with its node types cast, and
// keeps the resulting tree in the processor's scheduling info, where pcDocumentProcessor adds to
// it and pcGetProcessorDoc reads it back.
vmiDocNodeP pcDocAddSection(vmiDocNodeP node, const char *name) {
    return (vmiDocNodeP)docAddSection((docNodeP)node, name);
}

vmiDocNodeP pcDocAddText(vmiDocNodeP node, const char *text) {
    return (vmiDocNodeP)docAddText((docNodeP)node, text);
}

vmiDocNodeP pcDocAddFields(vmiDocNodeP node, const char *name, uint32_t width) {
    return (vmiDocNodeP)docAddFields((docNodeP)node, name, width);
}

vmiDocNodeP pcDocAddField(vmiDocNodeP node, const char *name, uint32_t offset, uint32_t width) {
    return (vmiDocNodeP)docAddField((docNodeP)node, name, offset, width);
}

// The constant takes the place of the field name, in hex: 31 becomes "0x1f", at offset 0. The 24
// bytes are enough for the longest text, 18 characters and the terminator.
vmiDocNodeP pcDocAddConstField(vmiDocNodeP node, uint64_t value, uint32_t width) {
    char text[24];
    snprintf(text, sizeof text, "0x%lx", value);
    return (vmiDocNodeP)docAddField((docNodeP)node, text, 0, width);
}

void pcDocumentProcessor(vmiProcessorP processor, vmiDocNodeP tree) {
    pcCoreSchedInfo *info = pcGetCoreSchedInfo(processor);
    info->documentation = docAppend(static_cast<docNodeP>(info->documentation), (docNodeP)tree);
}

vmiDocNodeP pcGetProcessorDoc(vmiProcessorP processor) {
    return (vmiDocNodeP)pcGetCoreSchedInfo(processor)->documentation;
}
