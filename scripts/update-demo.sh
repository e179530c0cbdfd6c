#!/usr/bin/env bash
# Runs one whole update through ZelUpdater.dll and Downloader.dll under Wine and
# tells, one line per stage, what a host's administrator would want to follow:
# the host product installed, the offered installer and a certificate file on a
# local HTTP server (the installer's signer is trusted only through that file), the
# extension initialised by the test host (zelhost.exe) as a Viewer in
# AutoInstall, the BITS job and its progress, the state saved in the registry,
# the verification's verdict, the host's shutdown and the installer started
# with its command line.
#
#   bash scripts/update-demo.sh            a signed installer: verified, then
#                                          started when the host shuts down
#   bash scripts/update-demo.sh --tamper   an installer changed after signing:
#                                          rejected and deleted, then the genuine
#                                          one is downloaded again
#
# Installs what is missing (scripts/install-deps.sh) and builds what the demo
# needs. It works in a Wine prefix of its own below build/, and stops
# everything it started (the HTTP server, the Wine processes) when it ends.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

readonly kHostKey='Software\TVXDemoHost'
# The test product's: Windows Installer knows it as version 7.0.1.
readonly kUpgradeCode='{A3F4C2D1-7B6E-4E5F-8A9B-0C1D2E3F4A5B}'
readonly kHostVersion=7.0.1
readonly kOfferedVersion=7.1.0
readonly kUpdatePacketType=21
readonly kDownloadLimitSeconds=90

tamper=false
case ${1:-} in
    "") ;;
    --tamper) tamper=true ;;
    *)
        sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
        exit 2
        ;;
esac

# The 32-bit build is what ships; kernels that cannot run 32-bit programs get the 64-bit one.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    preset=windows loader=wine
else
    preset=windows-x64 loader=/usr/lib/wine/wine64
fi
build=build/$preset
demo=$build/update-demo

packages=(cmake ninja-build mingw-w64 g++-mingw-w64 googletest wixl wine wine64 osslsigncode openssl python3)
for package in "${packages[@]}"; do
    if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
        echo "Installing the Windows build tools and Wine (scripts/install-deps.sh)"
        bash scripts/install-deps.sh
        break
    fi
done

mkdir -p "$demo"
echo "Building ZelUpdater.dll, Downloader.dll, zelhost.exe and the signed test installers ($preset; log: $demo/build.log)"
{
    if [[ ! -f $build/build.ninja ]]; then
        cmake --preset "$preset"
    fi
    cmake --build --preset "$preset" --target ZelUpdater Downloader zelhost zel_trust_fixtures updater_test_products
} >"$demo/build.log" 2>&1 || {
    tail -n 30 "$demo/build.log" >&2
    exit 1
}

start_us=${EPOCHREALTIME/./}
# say TEXT: one line of the story, with the seconds since the demo started.
say() {
    local tenths=$(((${EPOCHREALTIME/./} - start_us) / 100000))
    printf '[%3d.%d s] %s\n' $((tenths / 10)) $((tenths % 10)) "$*"
}

fail() {
    say "FAILED: $*" >&2
    exit 1
}

# Everything Windows runs in the demo's own prefix, without windows, under one
# wineserver that lives as long as the demo: BITS keeps its jobs only while the
# server runs.
export WINEPREFIX=$PWD/$demo/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY
server_pid=
stop_all() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    wineserver -k 2>/dev/null || true
}
trap stop_all EXIT

if [[ ! -f $WINEPREFIX/system.reg ]]; then
    "$loader" wineboot -i >/dev/null 2>&1
    wineserver -w
fi
wineserver -p </dev/null >/dev/null 2>&1
"$loader" cmd /c exit 0 </dev/null >/dev/null 2>&1
# The settings and state of an earlier run go; so do its downloads.
"$loader" reg delete "HKCU\\$kHostKey" /f >/dev/null 2>&1 || true
say "Wine prefix ready: $demo/prefix"

"$loader" msiexec /i "$(winepath -w "$build/updater/tests/engine/EngineProduct.msi")" /qn ||
    fail "the test product did not install"
say "Host product installed: \"ZelUpdater EngineProduct\" $kHostVersion (Windows Installer, upgrade code $kUpgradeCode)"

rm -rf "$demo/host" "$demo/www" "$demo/port"
mkdir -p "$demo/host" "$demo/www"
cp "$build/updater/ZelUpdater.dll" "$build/downloader/Downloader.dll" "$build/updater/tools/zelhost/zelhost.exe" \
    "$demo/host/"
fixtures=$build/updater/trust/tests
# serve FIXTURE NAME: what the server offers as NAME.
serve() {
    cp "$fixtures/$1" "$demo/www/$2.tmp"
    mv "$demo/www/$2.tmp" "$demo/www/$2"
}
# The installer is signed by a second publisher, whom the extension trusts only
# through the certificate file: a program signed by the built-in publisher that
# carries a program of the second one.
serve certificate_file_second.exe certificates.exe
if $tamper; then
    serve installer_tampered.exe setup.exe
    offered="changed by one byte after signing"
else
    serve installer_second.exe setup.exe
    offered="signed by a second publisher with a legacy time stamp"
fi
size=$(stat -c %s "$demo/www/setup.exe")
python3 scripts/update_demo_server.py "$demo/www" "$demo/port" >"$demo/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
    [[ -s $demo/port ]] && break
    sleep 0.1
done
[[ -s $demo/port ]] || fail "the HTTP server did not start"
base=http://127.0.0.1:$(<"$demo/port")
url=$base/setup.exe
certificates=$base/certificates.exe
say "HTTP server on 127.0.0.1 offers $url ($size bytes, $offered) and the certificate file" \
    "$certificates (signed by the built-in publisher, adding the second publisher's certificate)"

"$loader" reg add "HKCU\\$kHostKey\\update" /v Mode /t REG_DWORD /d 0 /f >/dev/null
say "Update mode AutoInstall: HKCU\\$kHostKey\\update, Mode = 0"

# The test host runs as a coprocess: one command in, one answer line out.
start_host() {
    coproc HOST { cd "$demo/host" && exec "$loader" zelhost.exe ZelUpdater.dll 2>>../host.log; }
}
# host COMMAND: sends it and leaves the answer in $reply.
host() {
    echo "$1" >&"${HOST[1]}"
    IFS= read -r -t 60 reply <&"${HOST[0]}" || fail "the test host did not answer \"$1\""
    reply=${reply%$'\r'}
}
# value NAME: a value of the last "state" answer (quotes removed).
value() {
    local pattern=" $1=(\"[^\"]*\"|[^ ]*)"
    [[ $reply =~ $pattern ]] || return 1
    local found=${BASH_REMATCH[1]}
    found=${found#\"}
    echo "${found%\"}"
}
stop_host() {
    host free
    [[ $reply == "free 1" ]] || fail "ZelClientExt_Free answered: $reply"
    host freedll
    echo quit >&"${HOST[1]}"
    wait "$HOST_PID" 2>/dev/null || true
}
# initialize_host VERSION: a Viewer host that runs VERSION of the product.
initialize_host() {
    start_host
    host initdll
    [[ $reply == "initdll 1" ]] || fail "ZelClientExt_InitDll answered: $reply"
    host "initialize type=viewer key=$kHostKey host=$1 upgrade=$kUpgradeCode"
    [[ $reply == "initialize 1" ]] || fail "ZelClientExt_Initialize answered: $reply"
}

# Follows the download until the installer is on disk and was kept by the
# verification (sets $installer), or until it was deleted again (rejected).
follow_download() {
    local job= reported= reported_at=0 files_done=0 deadline=$((SECONDS + kDownloadLimitSeconds))
    # The job's progress counts both files, as the server offers them now.
    local job_bytes=$(($(stat -c %s "$demo/www/setup.exe") + $(stat -c %s "$demo/www/certificates.exe")))
    installer=
    while ((SECONDS < deadline)); do
        host state
        local state=${reply#state 1 }
        local id file
        id=$(value DownloadJobId) || id=
        file=$(value DownloadedFile) || file=
        if [[ -n $id && $id != "$job" ]]; then
            job=$id
            say "BITS job $job started; saved state (HKCU\\$kHostKey\\update\\state): $state"
        fi
        if [[ -n $id ]]; then
            host job
            local pattern='bytes=([0-9]+)/[^ ]* files=([0-9]+/[0-9]+)'
            # A line a second at most, and one for every file done.
            if [[ $reply =~ $pattern ]] && [[ ${BASH_REMATCH[1]} != "$reported" ]] &&
                ((SECONDS > reported_at || ${BASH_REMATCH[2]%/*} > files_done)); then
                reported=${BASH_REMATCH[1]} reported_at=$SECONDS files_done=${BASH_REMATCH[2]%/*}
                say "Downloading: $reported of $job_bytes bytes, files ${BASH_REMATCH[2]}"
            fi
        fi
        if [[ -n $file && -z $installer ]]; then
            installer=$file
            certificate_files=$(value ExtraCertFiles) || certificate_files=
            say "Download complete: $installer; saved state: $state"
            # The verification follows at once: an installer it rejects is deleted.
            sleep 2
            continue
        fi
        if [[ -n $installer ]]; then
            if [[ -z $file ]]; then
                say "Verification failed: the extension deleted the download and keeps the offer. Saved state: $state"
                return 1
            fi
            return 0
        fi
        if [[ -n $job && -z $id ]]; then
            say "Verification failed: the extension deleted the download and keeps the offer. Saved state: $state"
            return 1
        fi
        sleep 0.5
    done
    fail "no download within $kDownloadLimitSeconds s"
}

# verdict INSTALLER [CERTIFICATE_FILE...]: the extension's check of an
# installer, as this build runs it, in words (Windows paths).
verdict() {
    host "verify $*"
    local accepted='^verify 1 accepted signer="([^"]*)" timestamp=valid pinned=([a-z-]+)$'
    local rejected='^verify 1 rejected stage=([0-9]+) code=([0-9A-Fx]+) reason="?([^"]*)"?$'
    if [[ $reply =~ $accepted ]]; then
        local pinned="the built-in certificate"
        [[ ${BASH_REMATCH[2]} == certificate-file ]] && pinned="a certificate that a certificate file added"
        echo "accepted: one signer, \"${BASH_REMATCH[1]}\", pinned as $pinned; a legacy time stamp" \
            "inside the signer's validity"
    elif [[ $reply =~ $rejected ]]; then
        echo "rejected at stage ${BASH_REMATCH[1]}, code ${BASH_REMATCH[2]}: ${BASH_REMATCH[3]}"
    else
        echo "the check could not run: $reply"
    fi
}

initialize_host "$kHostVersion"
say "Test host started: ZelUpdater.dll initialised as a Viewer, host version $kHostVersion"
host "update $kUpdatePacketType version=$kOfferedVersion url=$url size=$size cert=$certificates"
[[ $reply == "update 1" ]] || fail "ZelClientExt_OnPacket answered: $reply"
say "Update offered (packet type $kUpdatePacketType): version $kOfferedVersion from $url, with one certificate file"

if ! follow_download; then
    say "Why (the extension's check, run here on the served files):" \
        "$(verdict "$(winepath -w "$demo/www/setup.exe")" "$(winepath -w "$demo/www/certificates.exe")")"
    say "The extension retries by itself after 1,000,000 ms (16 min 40 s); a host restart retries at once."
    serve installer_second.exe setup.exe
    say "The server now offers the genuine installer; the host restarts."
    stop_host
    initialize_host "$kHostVersion"
    say "Test host started again: the extension resumes the saved update and downloads it anew"
    follow_download || fail "the genuine installer was rejected too"
fi
say "Verification passed: the extension keeps the installer. Its check, run here again:" \
    "$(verdict "$installer" ${certificate_files//;/ })"

record=$(winepath -u "$installer").cmdline
rm -f "$record"
stop_host
say "Host shut down (ZelClientExt_Free, ZelClientExt_FreeDll): a Viewer in AutoInstall installs now"
for _ in $(seq 100); do
    [[ -s $record ]] && break
    sleep 0.2
done
[[ -s $record ]] || fail "the installer did not start"
say "Installer started: $(iconv -f UTF-16LE -t UTF-8 "$record")"

# What the real installer would have done: the host now runs the new version.
initialize_host "$kOfferedVersion"
sleep 1
host state
[[ $reply == "state 1" ]] || fail "the saved update is still there: $reply"
[[ ! -e $(winepath -u "$installer") ]] || fail "the downloaded installer is still there"
say "Host started as $kOfferedVersion: the extension removed the saved update and the downloaded installer"
stop_host
say "Done. The HTTP server and Wine stop now."
