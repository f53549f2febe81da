# The front door: make build, make test, make run.
.PHONY: deps build test run

JOBS := $(shell nproc)

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: deps
	scripts/run-tests
