#!/usr/bin/env bash
# Builds the default preset and runs the demo: the runtime starts and a
# serializer's trace is printed as it works.
set -euo pipefail
cd "$(dirname "$0")"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target zandemo >/dev/null
exec build/default/tools/zandemo
