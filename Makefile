# The two commands a user needs: `make run` and `make test`. `make bench` measures speed;
# `make sanitize` builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests;
# `make tsan` builds with ThreadSanitizer and runs the parallel-simulation tests.
# `make difftest` runs random C programs on the product and on qemu and compares them;
# `make difftest-fp` the same with random floating-point programs (see README);
# `make fuzz` feeds the product hostile input (damaged programs, flags, packets, state files).
BUILD ?= build
JOBS  ?= $(shell nproc)
GEN   ?= Ninja
# Warnings are errors in CI (CI=true); elsewhere they are only reported.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)

# Which random programs `make difftest` and `make difftest-fp` run: seeds, XLENs, -O levels, and
# how many optimisation switches each program runs with off (all: every one).
SEEDS  ?= 1-200
WIDTHS ?= 32,64
OPTS   ?= O0,O1,O2,Os
PASSES ?= 4

.PHONY: all deps configure build run test bench sanitize tsan clean difftest difftest-fp fuzz

all: build

deps:
	@bash scripts/install-deps.sh

# A WERROR given on the command line or in the environment also holds for a build directory
# configured before with the other setting.
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G $(GEN) -DZLK_WERROR=$(WERROR); \
	elif [ "$(origin WERROR)" != file ] && \
	     ! grep -qx "ZLK_WERROR:BOOL=$(WERROR)" $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) -DZLK_WERROR=$(WERROR); fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/bench.sh $(BUILD)

# Not part of `make test`: the instrumented build and its run take several times as long.
sanitize: deps
	@bash scripts/sanitize.sh $(JOBS)

# Not part of `make test` either: host threads under ThreadSanitizer.
tsan: deps
	@bash scripts/tsan.sh $(JOBS)

difftest: build
	@bash scripts/difftest.sh --kind c --build $(BUILD) --seeds $(SEEDS) --widths $(WIDTHS) \
	    --opts $(OPTS) --passes $(PASSES) --jobs $(JOBS)

difftest-fp: build
	@bash scripts/difftest.sh --kind fp --build $(BUILD) --seeds $(SEEDS) --widths $(WIDTHS) \
	    --opts $(OPTS) --passes $(PASSES) --jobs $(JOBS)

# Not part of `make test` either: hostile input for the product, bounded in count and time, on
# 127.0.0.1 only, in $(BUILD)/fuzz. FUZZ_SEED, FUZZ_CASES (per kind) and FUZZ_SECONDS change it;
# FUZZ_KINDS picks some of elf, cmdline, rsp, http and state.
FUZZ_SEED ?= 1
FUZZ_CASES ?= 200
FUZZ_SECONDS ?= 1800
FUZZ_KINDS ?= elf,cmdline,rsp,http,state
fuzz: build
	@$(BUILD)/bin/zlk_fuzz $$(cat $(BUILD)/fuzz_args.txt) --work $(BUILD)/fuzz/work \
		--seed $(FUZZ_SEED) --cases $(FUZZ_CASES) --seconds $(FUZZ_SECONDS) --kinds $(FUZZ_KINDS)

clean:
	rm -rf $(BUILD) build-sanitize build-sanitize-ubsan build-tsan
