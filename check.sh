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
# One fuzz target per source in fuzz/.
fuzz_targets=()
for src in fuzz/*.cpp; do
  if [ -e "${src}" ]; then fuzz_targets+=("fuzz_$(basename "${src}" .cpp)"); fi
done
# The asan preset compiles with -Og: with both sanitizers, -O1 takes about
# 40% longer to compile for a suite that runs under a tenth faster.
# The asan test preset sets intercept_tls_get_addr=0: this runtime guesses
# the layout of a dynamically loaded module's TLS block and, for a block that
# starts 16 bytes into a page, scans from a bogus address and crashes the leak
# check at exit. What those blocks point to is freed by the thread-local
# destructors before the check runs.

# configure_and_build <preset>: the fuzz preset builds only the fuzz targets
# and what they link, which the three builds before it compiled and tested
# in every other form.
configure_and_build() {
  local preset="$1"
  local flags=("${bench_flag[@]}")
  local targets=()
  if [ "${preset}" = default ]; then flags+=("${plain_flags[@]}"); fi
  if [ "${preset}" = fuzz ]; then
    flags=()
    for t in "${fuzz_targets[@]}"; do targets+=(--target "${t}"); done
  fi
  cmake --preset "${preset}" "${flags[@]}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}" "${targets[@]}"
}
# A suite leaves a core idle much of the time (its tests wait on clocks and
# peers): the next build runs meanwhile at idle priority, so it takes only
# the time the tests leave and does not slow them. Its output follows the
# suite's.
stages=(default asan tsan)
pid=
trap 'if [ -n "${pid}" ]; then kill -- "-${pid}" 2>/dev/null || true; fi' EXIT
if [ ${#fuzz_targets[@]} -gt 0 ]; then stages+=(fuzz); fi
echo "=== ${stages[0]} ==="
configure_and_build "${stages[0]}"
for i in 0 1 2; do
  preset="${stages[$i]}"
  next="${stages[$((i + 1))]:-}"
  pid=
  if [ -n "${next}" ]; then
    mkdir -p build
    # A process group of its own, so that a failed suite stops all of it.
    setsid chrt --idle 0 bash -c "set -euo pipefail; $(declare -p jobs bench_flag plain_flags fuzz_targets); \
      $(declare -f configure_and_build); configure_and_build ${next}" >"build/${next}.stage.log" 2>&1 &
    pid=$!
  fi
  # ctest's failure ends the run only once the build beside it is stopped.
  suite_rc=0
  ctest --preset "${preset}" -j "${test_jobs}" || suite_rc=$?
  build_rc=0
  if [ -n "${pid}" ]; then
    if [ "${suite_rc}" -ne 0 ]; then kill -- "-${pid}" 2>/dev/null || true; fi
    wait "${pid}" || build_rc=$?
    pid=
    echo "=== ${next} ==="
    cat "build/${next}.stage.log"
  fi
  if [ "${suite_rc}" -ne 0 ]; then exit "${suite_rc}"; fi
  if [ "${build_rc}" -ne 0 ]; then exit "${build_rc}"; fi
done
if [ ${#fuzz_targets[@]} -gt 0 ]; then
  # The targets run side by side, one a core, for about a minute in all:
  # each gets its share of that, at least 5 s and at most 10.
  fuzz_seconds=$(( 60 * jobs / ${#fuzz_targets[@]} ))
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
