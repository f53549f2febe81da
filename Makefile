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

# Without a display the window cannot open: say so in one line at once, not after a build.
run:
ifeq ($(DISPLAY)$(WAYLAND_DISPLAY),)
	$(error no display to open the Quelmar window on (DISPLAY and WAYLAND_DISPLAY are not set))
endif
	@$(MAKE) --no-print-directory build
	build/quelmar
