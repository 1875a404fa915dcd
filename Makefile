# SPDX-License-Identifier: MIT
# Everyday commands.  Each one first runs the dependency step for what it
# needs (scripts/deps.sh: installs missing Debian packages as root, otherwise
# names the apt-get command and stops), then configures its preset on first
# use.
DIR ?= ./demo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
export SOAK_SCALE SOAK_SEED
DEPS = scripts/deps.sh

.PHONY: all run test style format sanitize bench perfcheck perfcheck-update fuzz soak package package-check install clean

all:
	$(DEPS) build
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Install the built-in drive table into $(DIR) and show the profile.
run: all
	mkdir -p -- "$(DIR)"
	build/release/tools/vorncd install "$(DIR)"
	build/release/tools/vorncd show "$(DIR)"

test:
	$(DEPS) test
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug

# The tree's formatting by .clang-format: `style` checks it (CI runs it),
# `format` rewrites what differs.
style:
	$(DEPS) style
	scripts/style.sh check

format:
	$(DEPS) style
	scripts/style.sh fix

sanitize:
	$(DEPS) sanitize
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize

bench:
	$(DEPS) bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	cmake --build --preset bench --target run-benchmarks

# The instruction counts of the hot paths under callgrind, against the
# baseline in bench/perfcheck/ (more than 10% above fails); perfcheck-update
# makes this tree's counts the baseline.
perfcheck:
	$(DEPS) perfcheck
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS) --target perfcheck-check

perfcheck-update:
	$(DEPS) perfcheck
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS) --target perfcheck-update

# Builds every fuzz target and gives each a short run over its seed corpus.
fuzz:
	$(DEPS) fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build --preset fuzz --target run-fuzzers

# The Debian packages (libvornhost1, vorncd, vorncd-tablec, vorncd-dev) in
# build/package/, built with Debian's hardening flags.
package:
	$(DEPS) package
	cmake --preset package
	cmake --build --preset package -j $(JOBS)
	cpack --preset package

# The packages made and checked: lintian --pedantic without warnings or
# errors, the library conventions (symbols, Multi-Arch, hardening), every installed
# file in its package, the unpacked tool at work.
package-check: package
	tests/tools/deb_test.sh build/package

# The long fault campaigns (tests/soak/soak.cpp), one table at the end.
# SOAK_SCALE scales every count (1: the full campaign, some minutes);
# SOAK_SEED repeats a run.
soak:
	$(DEPS) soak
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS) --target vorncd_soak
	build/debug/tests/soak/vorncd_soak build/debug/tools/vorncd

PREFIX ?= /usr/local
install: all
	cmake --install build/release --prefix "$(PREFIX)"

clean:
	rm -rf build
