#!/usr/bin/env bash
# Installs what is missing, builds, and runs the driver on the bundled example.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
driver="${BUILD_DIR:-$top/build}/variant/src/driver/driver"
"$driver" --version
