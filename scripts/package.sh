#!/usr/bin/env bash
# Builds what a user installs, from release builds of this clone, into build/packages:
#   tvx-helper_<version>_amd64.deb           tvx_helper, its desktop entry and icon
#   tvx-fleet-sdk-<version>-win32.zip        the DLLs, import libraries, headers, guide, test host
#   tvx-fleet-libraries-<version>-win32.msi  the two DLLs, for a host's setup to chain
#
# Usage: scripts/package.sh CERTIFICATE.der
# CERTIFICATE.der is the maker's code-signing certificate (DER) that ZelUpdater
# trusts for installers. The test PKI's certificates are refused.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

refuse() {
    echo "package.sh: $*" >&2
    exit 2
}

(($# == 1)) || refuse "usage: scripts/package.sh CERTIFICATE.der"
[[ -f $1 ]] || refuse "no such file: $1"
certificate=$(realpath "$1")
issuer=$(openssl x509 -inform DER -in "$certificate" -noout -issuer 2>/dev/null) ||
    refuse "$1 is not a certificate in DER form (openssl x509 -in cert.pem -outform DER -out cert.der)"
# The test PKI (updater/trust/tests/make_fixtures.py) issues every certificate from this root.
if [[ $issuer == *"TVX Trust Test Root"* ]]; then
    refuse "$1 is a certificate of the test PKI: a build that trusts it must never be shipped"
fi

# Release builds from scratch, without tests; the Windows one never with the test PKI.
rm -rf build/release-native build/release-windows build/packages
cmake --preset release-native
cmake --build --preset release-native -- -j4
cpack --preset release-native

cmake --preset release-windows -DZEL_TEST_PKI=OFF "-DZEL_BUILTIN_CERTIFICATE=${certificate}"
cmake --build --preset release-windows -- -j4
cpack --preset release-windows
cmake --build --preset release-windows --target sdk_msi

mkdir -p build/packages
cp build/release-native/packages/*.deb build/release-windows/packages/*.zip \
   build/release-windows/packages/*.msi build/packages/
echo "Packages in build/packages:"
ls -l build/packages
