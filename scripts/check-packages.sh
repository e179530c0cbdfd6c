#!/usr/bin/env bash
# Builds the three packages with a throw-away certificate (scripts/package.sh)
# and checks them the way their users meet them:
#   the .deb: its fields and files, installed with apt-get, tvx_helper --version, removed;
#   the .zip: its exact file list, the DLLs' exports, imports, version resources and
#     built-in certificate, and a program linked against its import libraries;
#   the .msi: installed into a chosen folder, upgraded there by a later version and
#     removed again, under Wine.
# Needs root or sudo: the .deb is installed on this machine and removed afterwards
# (with any tvx-helper that was installed before).
# Prints the time of each step at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi

work=$(mktemp -d)
wine_prefix=${work}/wineprefix
deb_installed=0
apt_get() {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=300 "$@"
}
cleanup() {
    if ((deb_installed)); then
        apt_get purge tvx-helper || true
    fi
    if [[ -d ${wine_prefix} ]]; then
        WINEPREFIX=${wine_prefix} wineserver -k 2>/dev/null || true
    fi
    rm -rf "${work}"
}
trap cleanup EXIT

# Wine sees this machine's files on drive Z:.
windows_path() {
    local path
    path=$(realpath "$1")
    echo "Z:${path//\//\\}"
}

fail() {
    echo "check-packages: $*" >&2
    exit 1
}

declare -a timings=()
step_started=${SECONDS}
step_done() {
    timings+=("$(printf '%4d s  %s' $((SECONDS - step_started)) "$1")")
    step_started=${SECONDS}
}

version=$(sed -n 's/^project(TVX VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ -n ${version} ]] || fail "no project version in CMakeLists.txt"
deb=build/packages/tvx-helper_${version}_amd64.deb
zip=build/packages/tvx-fleet-sdk-${version}-win32.zip
msi=build/packages/tvx-fleet-libraries-${version}-win32.msi
sdk=${work}/sdk/tvx-fleet-sdk-${version}-win32

# A certificate made for this run only; its key never leaves the temporary folder.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=TVX packaging check (throw-away)" \
    -addext extendedKeyUsage=codeSigning -keyout "${work}/key.pem" -out "${work}/cert.pem" 2>/dev/null
openssl x509 -in "${work}/cert.pem" -outform DER -out "${work}/cert.der"
bash scripts/package.sh "${work}/cert.der"
step_done "release builds and packages (scripts/package.sh)"

echo "=== The Debian package"
expect_field() {
    local value
    value=$(dpkg-deb --field "${deb}" "$1")
    [[ ${value} =~ $2 ]] || fail "${deb}: $1 is '${value}', expected to match '$2'"
}
expect_field Package '^tvx-helper$'
expect_field Version "^${version//./\\.}$"
expect_field Architecture '^amd64$'
for dependency in libqt5widgets5 libqt5network5 libqt5keychain1 putty-tools fonts-dejavu-extra; do
    expect_field Depends "(^|, )${dependency}( |,|$)"
done
files=$(dpkg-deb --contents "${deb}" | awk '{print $6}' | grep -v '/$' | sort)
expected_files=$(printf '%s\n' ./usr/bin/tvx_helper ./usr/share/applications/tvx_helper.desktop \
    ./usr/share/doc/tvx-helper/README.Debian ./usr/share/icons/hicolor/scalable/apps/tvx_helper.svg)
[[ ${files} == "${expected_files}" ]] || fail "files of ${deb}:"$'\n'"${files}"$'\n'"expected:"$'\n'"${expected_files}"
dpkg-deb --fsys-tarfile "${deb}" | tar -x -C "${work}" ./usr/share/applications/tvx_helper.desktop
desktop-file-validate "${work}/usr/share/applications/tvx_helper.desktop"

# An installed package of the same version would keep apt from installing this one.
if dpkg-query -W tvx-helper >/dev/null 2>&1; then
    apt_get purge tvx-helper
fi
deb_installed=1
apt_get install "$(realpath "${deb}")"
mkdir -m 700 "${work}/runtime"
shown=$(cd "${work}" && XDG_RUNTIME_DIR=${work}/runtime QT_QPA_PLATFORM=offscreen /usr/bin/tvx_helper --version)
apt_get purge tvx-helper
deb_installed=0
[[ ${shown} == "TVX2 - Helper Tool ${version}" ]] || fail "tvx_helper --version printed '${shown}'"
[[ ! -e /usr/bin/tvx_helper ]] || fail "/usr/bin/tvx_helper is still there after the package's removal"
echo "tvx_helper --version: ${shown}"
step_done "the .deb: fields, files, install, --version, removal"

echo "=== The SDK archive"
files=$(unzip -Z1 "${zip}" | grep -v '/$' | sort)
expected_files=$(printf "tvx-fleet-sdk-${version}-win32/%s\n" bin/Downloader.dll bin/ZelUpdater.dll \
    bin/zelhost.exe doc/host-integration.md include/Downloader.h include/ZelClientExt.h \
    lib/Downloader.def lib/ZelUpdater.def lib/libDownloader.dll.a lib/libZelUpdater.dll.a | sort)
[[ ${files} == "${expected_files}" ]] || fail "files of ${zip}:"$'\n'"${files}"$'\n'"expected:"$'\n'"${expected_files}"
unzip -q "${zip}" -d "${work}/sdk"

objdump=i686-w64-mingw32-objdump
cmake -DOBJDUMP=${objdump} -DLIBRARY="${sdk}/bin/Downloader.dll" -P downloader/tests/check_exports.cmake
cmake -DOBJDUMP=${objdump} -DLIBRARY="${sdk}/bin/ZelUpdater.dll" \
    "-DEXPECTED=ZelClientExt_Free|ZelClientExt_FreeDll|ZelClientExt_InitDll|ZelClientExt_InitDllv2|ZelClientExt_InitDllv3|ZelClientExt_Initialize|ZelClientExt_OnPacket|ZelClientExt_ReloadSettings|ZelClientExt_Shutdown|_GetClientsArray@4" \
    -P downloader/tests/check_exports.cmake
for binary in bin/Downloader.dll bin/ZelUpdater.dll bin/zelhost.exe; do
    dump=$(${objdump} -p "${sdk}/${binary}")
    [[ ${dump} == *"file format pei-i386"* ]] || fail "${binary} is not a 32-bit Windows binary"
    # A host machine has Windows' DLLs only, none of the compiler's run time.
    if grep -E 'DLL Name: (lib|Downloader)' <<<"${dump}"; then
        fail "${binary} needs a DLL that Windows does not have"
    fi
done
python3 - "${work}/cert.der" "${sdk}/bin/ZelUpdater.dll" <<'PYTHON' || fail "ZelUpdater.dll does not hold the certificate given to package.sh"
import sys
certificate, library = (open(name, "rb").read() for name in sys.argv[1:])
sys.exit(0 if certificate in library else 1)
PYTHON
i686-w64-mingw32-gcc -Wall -Wextra -Werror -I"${sdk}/include" scripts/checks/sdk_link.c \
    -L"${sdk}/lib" -lDownloader -lZelUpdater -o "${work}/sdk_link.exe"
i686-w64-mingw32-gcc -Wall -Wextra -Werror -municode scripts/checks/versioninfo.c -lversion \
    -o "${work}/versioninfo.exe"
step_done "the .zip: files, exports, imports, certificate, linking"

echo "=== The libraries' installer under Wine"
# The 32-bit loader where the kernel runs 32-bit programs; the 64-bit one runs
# msiexec elsewhere, but not the two 32-bit check programs.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    wine=(/usr/lib/wine/wine)
else
    wine=(/usr/lib/wine/wine64)
fi
export WINEPREFIX=${wine_prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"${wine[@]}" wineboot --init
step_done "a private Wine prefix"

host_dir=${wine_prefix}/drive_c/Host
"${wine[@]}" msiexec /i "$(windows_path "${msi}")" /qn 'INSTALLDIR=C:\Host\'
for dll in Downloader.dll ZelUpdater.dll; do
    cmp "${host_dir}/${dll}" "${sdk}/bin/${dll}" || fail "the installer's ${dll} is not the archive's"
done
[[ $(ls "${host_dir}") == $'Downloader.dll\nZelUpdater.dll' ]] || fail "C:\\Host holds: $(ls "${host_dir}")"

if [[ ${wine[0]} == /usr/lib/wine/wine ]]; then
    cp "${work}/sdk_link.exe" "${host_dir}/"
    "${wine[@]}" 'C:\Host\sdk_link.exe' || fail "a program linked against the SDK's import libraries failed"
    rm "${host_dir}/sdk_link.exe"
    for dll in Downloader ZelUpdater; do
        case ${dll} in
            Downloader) description="Background downloads through BITS" ;;
            ZelUpdater) description="Update extension of the host client" ;;
        esac
        shown=$("${wine[@]}" "$(windows_path "${work}/versioninfo.exe")" "C:\\Host\\${dll}.dll" | tr -d '\r')
        expected="Fixed FileVersion=${version}
Fixed ProductVersion=${version}
CompanyName=KOV
FileDescription=${description}
FileVersion=${version}
InternalName=${dll}
OriginalFilename=${dll}.dll
ProductName=TVX fleet tools
ProductVersion=${version}"
        [[ ${shown} == "${expected}" ]] || fail "version resource of ${dll}.dll:"$'\n'"${shown}"$'\n'"expected:"$'\n'"${expected}"
        echo "${dll}.dll: ${description}, ${version}"
    done
else
    echo "This kernel cannot run 32-bit programs: the SDK link check and the version resources were not run."
fi

# A later version replaces this one where it is, and this one then does not go over
# it. Windows Installer compares the first three fields of a version only.
IFS=. read -r major minor patch tweak <<<"${version}"
next_version=${major}.${minor}.$((patch + 1)).${tweak}
sed "s/Version=\"${version}\"/Version=\"${next_version}\"/" build/release-windows/FleetSdk.wxs \
    >build/release-windows/FleetSdkNext.wxs
(cd build/release-windows && wixl -a x86 -o "${work}/next.msi" FleetSdkNext.wxs)
"${wine[@]}" msiexec /i "$(windows_path "${work}/next.msi")" /qn
[[ $(ls "${host_dir}") == $'Downloader.dll\nZelUpdater.dll' ]] || fail "the upgrade left C:\\Host with: $(ls "${host_dir}")"
[[ ! -e "${wine_prefix}/drive_c/Program Files (x86)/TVX fleet tools" ]] || fail "the upgrade installed into the default folder"
if "${wine[@]}" msiexec /i "$(windows_path "${msi}")" /qn; then
    fail "${version} installed over ${next_version}"
fi

"${wine[@]}" msiexec /x "$(windows_path "${work}/next.msi")" /qn
[[ ! -e ${host_dir}/Downloader.dll && ! -e ${host_dir}/ZelUpdater.dll ]] ||
    fail "the DLLs are still in C:\\Host after the installer's removal"
step_done "the .msi: install into C:\\Host, link check, version resources, upgrade, removal"

echo "=== Time per step"
printf '%s\n' "${timings[@]}"
echo "The packages passed every check."
