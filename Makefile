# make run: install, build and start tavik. make test: install, build and run every suite.
.PHONY: setup build test run clean

setup:
	scripts/setup

build: setup
	scripts/build

test: build
	scripts/test

run: build
	scripts/run

clean:
	rm -rf build build-asan
