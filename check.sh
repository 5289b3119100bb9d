#!/usr/bin/env bash
# Builds and runs the whole test suite three times: plain, with
# AddressSanitizer+UndefinedBehaviorSanitizer, and with ThreadSanitizer.
# Then builds the fuzz targets and runs each briefly.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
# Tests wait on clocks and peers much of the time: at least four at once.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
# ZAN_CHECK_BENCH=0 leaves the benchmarks out of the plain build: they gate
# nothing and are about a tenth of its compiling (CI sets it).
bench_flag=()
if [ "${ZAN_CHECK_BENCH:-1}" = 0 ]; then bench_flag=(-DZAN_BUILD_BENCH=OFF); fi
# ZAN_CHECK_PLAIN_OPT=-O1 builds the plain suite's code at that level
# instead of the preset's -O2 (CI sets it: about a tenth less compiling
# of the product, which the two sanitizer builds also test below -O2).
plain_flags=()
if [ -n "${ZAN_CHECK_PLAIN_OPT:-}" ]; then
  plain_flags=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=${ZAN_CHECK_PLAIN_OPT} -g1 -DNDEBUG"
                "-DCMAKE_C_FLAGS_RELWITHDEBINFO=${ZAN_CHECK_PLAIN_OPT} -g1 -DNDEBUG")
fi
# The asan preset compiles with -Og: with both sanitizers, -O1 takes about
# 40% longer to compile for a suite that runs under a tenth faster.
# The asan test preset sets intercept_tls_get_addr=0: this runtime guesses
# the layout of a dynamically loaded module's TLS block and, for a block that
# starts 16 bytes into a page, scans from a bogus address and crashes the leak
# check at exit. What those blocks point to is freed by the thread-local
# destructors before the check runs.
for preset in default asan tsan; do
  echo "=== ${preset} ==="
  preset_flags=("${bench_flag[@]}")
  if [ "${preset}" = default ]; then preset_flags+=("${plain_flags[@]}"); fi
  cmake --preset "${preset}" "${preset_flags[@]}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${test_jobs}"
done
if [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  echo "=== fuzz ==="
  cmake --preset fuzz >/dev/null
  # Only the fuzz targets and what they link: the three builds above
  # already compiled and tested everything else.
  targets=()
  for src in fuzz/*.cpp; do targets+=("fuzz_$(basename "${src}" .cpp)"); done
  cmake --build --preset fuzz -j "${jobs}" --target "${targets[@]}"
  # The targets run side by side, one a core, for about a minute in all:
  # each gets its share of that, at least 5 s and at most 10.
  fuzz_count=${#targets[@]}
  fuzz_seconds=$(( 60 * jobs / fuzz_count ))
  if (( fuzz_seconds < 5 )); then fuzz_seconds=5; fi
  if (( fuzz_seconds > 10 )); then fuzz_seconds=10; fi
  export fuzz_seconds
  fuzz_one() {
    local f="$1" name corpus
    name="$(basename "$f")"
    corpus="fuzz/corpus/${name#fuzz_}"
    mkdir -p "build/fuzz/work/${name}"
    local args=("build/fuzz/work/${name}")
    [ -d "${corpus}" ] && args+=("${corpus}")
    if "$f" -max_total_time="${fuzz_seconds}" -print_final_stats=0 "${args[@]}" >/dev/null 2>"build/fuzz/${name}.log"; then
      echo "fuzz ${name}: ok"
    else
      cat "build/fuzz/${name}.log"
      echo "fuzz ${name}: FAILED"
      return 1
    fi
  }
  export -f fuzz_one
  # xargs exits non-zero when any run failed.
  printf '%s\0' build/fuzz/fuzzbin/fuzz_* | xargs -0 -n 1 -P "${jobs}" bash -c 'fuzz_one "$1"' _
fi
