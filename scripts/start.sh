#!/usr/bin/env bash
# Builds tvx_helper (the native preset) and starts it. Installs what the tool
# needs only where something is missing, so a second start needs neither root
# nor the package registry. (scripts/install-deps.sh installs what the whole
# project and its tests need.)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

has_display() {
    [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]
}

# The build, Qt with QtKeychain, PuTTY's tools that the tool drives, and the
# font its forms are shown in on Linux.
packages=(build-essential cmake ninja-build qtbase5-dev qtkeychain-qt5-dev putty-tools
          fonts-dejavu-extra)
if ! has_display; then
    packages+=(xvfb xauth)
fi

missing=()
for package in "${packages[@]}"; do
    if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} > 0)); then
    echo "Installing ${missing[*]}"
    as_root=()
    if [[ $(id -u) -ne 0 ]]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# Once configured, the build itself configures again when a CMake file changes.
if [[ ! -f build/native/build.ninja ]]; then
    cmake --preset native
fi
cmake --build --preset native --target tvx_helper

# The tool writes debug.log into its working directory: keep it in the build tree.
cd build/native/tool
# Qt wants a private runtime directory; a root shell often has none.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi
if has_display; then
    exec ./tvx_helper "$@"
fi
echo "No display found: starting tvx_helper on a virtual X server (xvfb-run)."
exec xvfb-run -a ./tvx_helper "$@"
