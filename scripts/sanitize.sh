#!/usr/bin/env bash
# `make sanitize`: the project built with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize, and every test run there. Tests labelled no_asan resume from host signals by
# rewriting the stack and instruction pointers, which AddressSanitizer cannot follow: they run
# instead in build-sanitize-ubsan, built with the undefined-behaviour sanitizer only.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${1:-$(nproc)}

# Any finding ends the process with a failure, leaks at every exit included. Code translated at
# run time is not instrumented; the pages of the project's own pools and tables, which the leak
# checker does not search by itself, are declared to it (src/common/page_map.h).
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

configure() { # <folder> <sanitizers>
  if [ ! -f "$1/build.ninja" ]; then
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZLK_SANITIZE="$2"
  fi
}

configure build-sanitize address,undefined
# Listing the tests while building is not a test: no leak check there.
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" cmake --build build-sanitize -j "$JOBS"
(cd build-sanitize && ctest --output-on-failure -j "$JOBS" -LE no_asan)

configure build-sanitize-ubsan undefined
cmake --build build-sanitize-ubsan -j "$JOBS" --target zlk_no_asan_tests
(cd build-sanitize-ubsan && ctest --output-on-failure -j "$JOBS" -L no_asan)
