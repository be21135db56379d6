// How the scheduler is using host threads: 0 while the main thread (or a thread that runs
// alone) works, 2 while processors run on parallel host threads. Pools, lookup-table pages and
// the region store belong to the main thread and check it.
#pragma once

#include <cstdint>

extern uint32_t asyncStateCurrent;
