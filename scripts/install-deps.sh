#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
    exec sudo --preserve-env=DEBIAN_FRONTEND "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
# wine32 (32-bit Windows programs) comes from the i386 architecture.
dpkg --add-architecture i386
apt-get update
apt-get install -y \
    build-essential cmake ninja-build git ca-certificates \
    mingw-w64 g++-mingw-w64 googletest wixl desktop-file-utils \
    wine wine64 wine32:i386 \
    qtbase5-dev qtkeychain-qt5-dev \
    putty-tools openssh-server xvfb xauth \
    openssl osslsigncode python3 \
    fonts-dejavu-extra
