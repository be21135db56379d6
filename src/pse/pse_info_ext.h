// What the engine's view objects and documentation ask of the processor core: the peripheral's
// own view object and its documentation nodes.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

void *pseExtGetProcessorViewObject(vmiProcessorP processor);
void *pseExtDocAddSection(void *parent, const char *text);
void *pseExtDocAddText(void *parent, const char *text);
void *pseExtDocAddFields(void *parent, const char *text, uint32_t fields);
void *pseExtDocAddField(void *parent, const char *text, uint32_t a, uint32_t b);
// Attaches a top-level node to the processor's documentation.
void pseExtDocumentProcessor(vmiProcessorP processor, void *node);
