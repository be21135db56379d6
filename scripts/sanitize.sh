#!/usr/bin/env bash
# `make sanitize`: the project built with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize, and every test run there. Tests labelled no_asan resume from host signals by
# rewriting the stack and instruction pointers, which AddressSanitizer cannot follow: they run
# instead in build-sanitize-ubsan, built with the undefined-behaviour sanitizer only.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${1:-$(nproc)}
ROOT=$PWD

# Any finding ends the process with a failure. Leaks are checked at every exit; the suppressions
# name the few allocations that live as long as the process by design. Code translated at run
# time and the models opened from temporary files are never in a report's way: the translated
# code is not instrumented, and stacks are unwound by frame pointers, not through it.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

configure() { # <folder> <sanitizers>
  if [ ! -f "$1/build.ninja" ]; then
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZLK_SANITIZE="$2"
  fi
}

configure build-sanitize address,undefined
cmake --build build-sanitize -j "$JOBS"
(cd build-sanitize && ctest --output-on-failure -j "$JOBS" -LE no_asan)

configure build-sanitize-ubsan undefined
cmake --build build-sanitize-ubsan -j "$JOBS" --target zlk_no_asan_tests
(cd build-sanitize-ubsan && ctest --output-on-failure -j "$JOBS" -L no_asan)
