# SPDX-License-Identifier: MIT
# Everyday commands.  Each one configures its preset on first use.
DIR ?= ./demo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30

.PHONY: all run test sanitize bench fuzz install clean

all:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Install the built-in drive table into $(DIR) and show the profile.
run: all
	mkdir -p $(DIR)
	build/release/tools/vorncd install $(DIR)
	build/release/tools/vorncd show $(DIR)

test:
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug

sanitize:
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize

bench:
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	cmake --build --preset bench --target run-benchmarks

# Builds every fuzz target and gives each a short run over its seed corpus.
fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build --preset fuzz --target run-fuzzers

PREFIX ?= /usr/local
install: all
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
