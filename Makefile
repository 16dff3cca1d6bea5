# Entry points for newcomers and CI. `make test` is what CI runs.
BUILD      ?= build
TEST_BUILD ?= build-san
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
# Seconds per fuzz target: make fuzz, and the short replay burst of make test.
FUZZ_SECONDS ?= 60
FUZZ_BURST   ?= 3
CCACHE     := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

TSAN_BUILD ?= build-tsan

.PHONY: deps build test test-tsan run install package clean fuzz fuzz-build fuzz-replay

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The suite runs on the sanitizer build with warnings as errors.
test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON -DTAVRIN_WERROR=ON $(CCACHE)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-replay

# The libFuzzer targets (clang, sanitizers), built apart from the suite.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_FUZZ=ON -DTAVRIN_WERROR=ON $(CCACHE)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every target over its checked-in corpus, plus a short burst (make test).
fuzz-replay: fuzz-build
	scripts/fuzz.sh replay $(FUZZ_BUILD) $(FUZZ_BURST)

fuzz: fuzz-build
	scripts/fuzz.sh run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The threaded parts under ThreadSanitizer: engine, workers, link and file
# server tests (label "tsan"). Qt's own synchronisation is not instrumented in
# Debian's build; tests/tsan.supp names what of it is suppressed and why.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_TSAN=ON -DTAVRIN_WERROR=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tavrin_tsan_tests
	cd $(TSAN_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -L tsan

run: build
	scripts/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
