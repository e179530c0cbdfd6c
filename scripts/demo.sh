#!/usr/bin/env bash
# Shows tvx_helper at work: builds it, brings up three simulated devices on
# loopback addresses (tool/tests/device/simdevice.sh) with a root password of
# their own, and starts the tool in build/native/demo, where a stand-in for the
# maker's network scanner reports those devices. Scan, Connect and every
# button of a device tab then work at once. Closing the tool (or Ctrl+C) takes
# the devices down again; nothing is left running.
#
# The devices need root (namespaces and mounts): run as root, or as a user
# with sudo. Only the devices run as root; the tool runs as the caller.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/tool-common.sh

readonly kFirstAddress=127.0.10.1
readonly kDeviceCount=3
readonly kAddresses=(127.0.10.1 127.0.10.2 127.0.10.3)
readonly kDemoDir=build/native/demo
readonly kSimDevice=tool/tests/device/simdevice.sh

# A device's settings as a real one has them: several "tvx.server..." members
# that the tool offers for editing, and others that it keeps as they are.
device_settings() {
    cat <<EOF
{
    "Settings": {
        "tvx.server.address": "https://tvx-central.example.invalid:8443",
        "tvx.server.backupAddress": "https://tvx-backup.example.invalid:8443",
        "tvx.server.timeoutSeconds": "30",
        "tvx.server.retries": 5,
        "device.name": "Lobby screen $1",
        "display.brightness": "80",
        "display.rotation": "0"
    },
    "Version": 2
}
EOF
}

# The devices' state belongs to root: it goes with them, so that the next demo
# of a user can start afresh.
take_down_devices() {
    bash "$kSimDevice" fleet-down "$devices_dir"
    rm -rf "$devices_dir"
}

# Runs as root: brings the devices up with the password of the first line of
# standard input, their logs growing a line a second, and takes them down
# when standard input ends (the demo closed it, or ended in any way) or on a
# signal.
run_devices() {
    devices_dir=$1
    local password
    IFS= read -r password
    trap take_down_devices EXIT
    trap 'exit 130' INT TERM
    # The watchdogs take the devices down should this process be killed.
    SIMDEVICE_OWNER_PID=$$ bash "$kSimDevice" fleet-up "$devices_dir" "$kFirstAddress" "$kDeviceCount" 1 \
        <<<"$password" >/dev/null
    local index
    for ((index = 1; index <= kDeviceCount; index++)); do
        device_settings "$index" >"$(bash "$kSimDevice" root "$devices_dir/$index")/etc/tvx_config.json"
    done
    touch "$devices_dir/ready"
    # Nothing more is ever written: the read ends when the demo closes its side.
    read -r _ || true
}

# The stand-in scanner of the demo: it reports the demo's devices, whatever
# range it is given, among rows of another maker that the tool skips.
write_scanner() {
    {
        echo '#!/bin/sh'
        echo '# Reports the demo devices, whatever range it is given.'
        echo "printf 'Status|Name|Group|Workgroup|IP|MAC|Comment|Manufacturer\\r\\n'"
        echo "printf 'Alive|printer|||192.0.2.10|00-11-22-33-44-55||Other Corp.\\r\\n'"
        local index
        for index in "${!kAddresses[@]}"; do
            echo "sleep 0.2"
            echo "printf 'Alive|tvx-$((index + 1))|||${kAddresses[index]}|02-00-00-00-00-0$((index + 1))||Zintrox Ltd.\\r\\n'"
        done
    } >"$1"
    chmod 755 "$1"
}

if [[ ${1:-} == --devices ]]; then
    run_devices "$2"
    exit
fi

install_tool_packages openssh-server util-linux
build_tool

if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || {
        echo "The simulated devices need root: run this script as root, or install sudo." >&2
        exit 1
    }
    echo "The simulated devices need root: sudo may ask for your password on this machine."
    sudo -v
fi

# A demo that was killed leaves its devices' state (root's) behind.
if [[ -d $kDemoDir/devices ]]; then
    as_root rm -rf "$kDemoDir/devices"
fi
rm -rf "$kDemoDir"
mkdir -p "$kDemoDir/scanner" "$kDemoDir/devices" "$kDemoDir/home" "$kDemoDir/runtime"
chmod 700 "$kDemoDir/runtime"
write_scanner "$kDemoDir/scanner/hostvane_console"
demo_dir=$(cd "$kDemoDir" && pwd)

password=demo-$(printf '%04d' $((RANDOM % 10000)))
echo "Bringing up three simulated devices: ${kAddresses[*]}"
# The devices live as long as the demo keeps this pipe open: however the demo
# ends, the pipe closes and the devices go down.
mkfifo "$demo_dir/devices.pipe"
as_root bash "${BASH_SOURCE[0]}" --devices "$demo_dir/devices" <"$demo_dir/devices.pipe" &
devices_pid=$!
exec 3>"$demo_dir/devices.pipe"
stop_devices() {
    exec 3>&-
    wait "$devices_pid" 2>/dev/null || true
}
trap stop_devices EXIT
# Ctrl+C ends the tool too; the demo then waits until its devices are down.
trap 'echo "Taking the devices down."; exit 130' INT TERM
echo "$password" >&3
until [[ -e $demo_dir/devices/ready ]]; do
    if ! kill -0 "$devices_pid" 2>/dev/null; then
        echo "The simulated devices did not come up." >&2
        exit 1
    fi
    sleep 0.1
done

cat <<EOF

Three simulated devices are up: ${kAddresses[*]}
Their root password (theirs only, not this machine's): $password

In the tool:
  1. Type the password above into "Password:".
  2. Press "Scan": the devices appear under "Machine addresses:".
  3. Press "Connect": a tab opens per device, logged in as root.
     Try "Show real time logs" (the log grows every second), "Change settings",
     "Show settings", "Update from Internet" or "Restart TVX2".
Close the tool, or press Ctrl+C here, to take the devices down again.
The tool's log: $kDemoDir/debug.log

EOF

# The devices make new host keys at every start, and the tool refuses a key
# that differs from the one it stored: a home of the demo's own, made afresh,
# lets it meet them as new devices. X keeps its cookie in the real one.
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
export HOME=$demo_dir/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
export XDG_RUNTIME_DIR=$demo_dir/runtime
cd "$demo_dir"
# The tool logs every line to standard error as well: keep the terminal for the
# demo's own words.
run_tool "$(cd ../tool && pwd)/tvx_helper" 3>&- 2>"$demo_dir/tool-stderr.log" || true
echo "Taking the devices down."
