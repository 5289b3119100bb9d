#!/usr/bin/env bash
# Builds and runs the whole test suite three times: plain, with
# AddressSanitizer+UndefinedBehaviorSanitizer, and with ThreadSanitizer.
# Then builds the fuzz targets and runs each briefly.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
for preset in default asan tsan; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
done
if [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  echo "=== fuzz ==="
  cmake --preset fuzz >/dev/null
  # Only the fuzz targets and what they link: the three builds above
  # already compiled and tested everything else.
  targets=()
  for src in fuzz/*.cpp; do targets+=("fuzz_$(basename "${src}" .cpp)"); done
  cmake --build --preset fuzz -j "${jobs}" --target "${targets[@]}"
  for f in build/fuzz/fuzzbin/fuzz_*; do
    corpus="fuzz/corpus/$(basename "$f" | sed 's/^fuzz_//')"
    mkdir -p "build/fuzz/work/$(basename "$f")"
    args=("build/fuzz/work/$(basename "$f")")
    [ -d "${corpus}" ] && args+=("${corpus}")
    "$f" -max_total_time=20 -print_final_stats=0 "${args[@]}" >/dev/null 2>"build/fuzz/$(basename "$f").log" \
      || { cat "build/fuzz/$(basename "$f").log"; exit 1; }
    echo "fuzz $(basename "$f"): ok"
  done
fi
