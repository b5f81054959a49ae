# Orvane: `make run` builds and starts the program; `make test` installs what
# is missing, builds, and runs every test inside the desktop test environment.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Where install-deps.sh puts Node.js when the machine has no Node.js 20 or later;
# its bin folder comes first on the PATH of every step below.
export ORVANE_TOOLS_DIR := $(abspath $(BUILD_DIR))/tools
export PATH := $(ORVANE_TOOLS_DIR)/node_modules/.bin:$(PATH)

.PHONY: all deps build run test clean format register-url-handler

all: build

deps:
	bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build register-url-handler
	./$(BUILD_DIR)/orvane

# The current user's handler of "orvane:" links points at this build (idempotent, no root).
register-url-handler:
	-bash scripts/register-url-handler.sh "$(abspath $(BUILD_DIR))/orvane"

test: build
	bash scripts/with-test-env.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp')

clean:
	rm -rf $(BUILD_DIR)
