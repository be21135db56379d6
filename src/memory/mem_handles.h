// Opaque handles of the subsystems the memory model talks to. The memory model never looks
// inside them; it passes them to its memExt* forwarders.
#pragma once

struct vmiProcessorS;
typedef struct vmiProcessorS *vmiProcessorP; // a processor of the core

struct pcSchedRoot; // a scheduler root
struct amDict;      // a dictionary of translated blocks
struct amBlock;     // a block of translated code
