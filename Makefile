# make run: install, build and start tavik. make test: install, build and run every suite.
# make package: the Debian packages, in build/packages.
.PHONY: setup build test run package clean

setup:
	scripts/setup

build: setup
	scripts/build

test: build
	scripts/test

run: build
	scripts/run

package: build
	scripts/package

clean:
	rm -rf build build-asan
