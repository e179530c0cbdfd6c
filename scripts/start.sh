#!/usr/bin/env bash
# Installs what is needed, builds tvx_helper (the native preset) and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake --preset native
cmake --build --preset native --target tvx_helper

# The tool writes debug.log into its working directory: keep it in the build tree.
cd build/native/tool
# Qt wants a private runtime directory; a root shell often has none.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec ./tvx_helper "$@"
fi
echo "No display found: starting tvx_helper on a virtual X server (xvfb-run)."
exec xvfb-run -a ./tvx_helper "$@"
