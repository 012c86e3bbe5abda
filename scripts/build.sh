#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build}; prints how long the build took.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
start=$(date +%s)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
ninja -C "$build"
echo "build took $(( $(date +%s) - start )) s"
