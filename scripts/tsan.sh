#!/usr/bin/env bash
# `make tsan`: the parallel-simulation tests built with ThreadSanitizer into build-tsan and run
# there: platforms of several processors on host threads, and race detection. Translated code
# and the assembly stubs are not instrumented; everything the scheduler, the memory model and the
# translator do around them is.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${1:-$(nproc)}

# Any report fails the test.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"

if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZLK_SANITIZE=thread
fi
cmake --build build-tsan -j "$JOBS" --target core_parallel_test
(cd build-tsan && ctest --output-on-failure -j "$JOBS" -R '^(ParallelSimulation|RaceDetection)\.')
