#!/usr/bin/env bash
# Installs what is needed, builds and starts the main program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
# Until the fleet tool lands, the runtime's test program is what there is to start.
preset=windows
/usr/lib/wine/wine --version >/dev/null 2>&1 || preset=windows-x64
cmake --preset "$preset"
cmake --build --preset "$preset"
exec "build/$preset/wine-run" "build/$preset/runtime/tests/orbrt_tests.exe"
