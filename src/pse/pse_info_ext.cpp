// Forwarders of the engine's view objects and documentation to the processor core.
#include "pse/pse_info_ext.h"

#include "core/pc_commands.h"
#include "core/pc_core.h"

// Lets the engine reach the processor core's view object and documentation calls without knowing
// the core's types. Nodes travel as void pointers and are cast back to vmiDocNodeP here without a
// check, so a caller must pass only pointers that really are documentation nodes.
void *pseExtGetProcessorViewObject(vmiProcessorP processor) { return pcGetViewObject(processor); }
void *pseExtDocAddSection(void *parent, const char *text) { return pcDocAddSection(static_cast<vmiDocNodeP>(parent), text); }
void *pseExtDocAddText(void *parent, const char *text) { return pcDocAddText(static_cast<vmiDocNodeP>(parent), text); }
void *pseExtDocAddFields(void *parent, const char *text, uint32_t fields) { return pcDocAddFields(static_cast<vmiDocNodeP>(parent), text, fields); }
void *pseExtDocAddField(void *parent, const char *text, uint32_t a, uint32_t b) { return pcDocAddField(static_cast<vmiDocNodeP>(parent), text, a, b); }
void pseExtDocumentProcessor(vmiProcessorP processor, void *node) { pcDocumentProcessor(processor, static_cast<vmiDocNodeP>(node)); }
