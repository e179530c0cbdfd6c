#!/usr/bin/env bash
# Checks of simdevice.sh itself: what it kills, and what it leaves behind.
#   tst_simdevice.sh SIMDEVICE_SCRIPT
# Checks that need a running device are skipped without root.
set -uo pipefail

readonly kScript=$1
readonly kSkipped=77

passed=0
failed=0
work=$(mktemp -d)
strangers=()

cleanup() {
    local pid
    for pid in "${strangers[@]}"; do
        kill "$pid" 2>/dev/null
    done
    bash "$kScript" down "$work/device" >/dev/null 2>&1
    bash "$kScript" down "$work/clash" >/dev/null 2>&1
    bash "$kScript" fleet-down "$work/fleet" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
# A test run stopped from outside still takes its device down.
trap 'exit 1' INT TERM

check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "PASS: $what"
    else
        failed=$((failed + 1))
        echo "FAIL: $what"
    fi
}

not() {
    ! "$@"
}

alive() {
    kill -0 "$1" 2>/dev/null
}

# Gone, or a zombie that only waits for its parent.
ended() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    [[ ${stat##*) } == Z* ]]
}

# Once a device has gone, its recorded process ids may be handed to other
# programs; down, root and log must leave those alone.
sleep 60 &
stranger=$!
strangers+=("$stranger")
mkdir -p "$work/gone"
echo "$stranger" >"$work/gone/device.pid"
echo "$stranger" >"$work/gone/watchdog.pid"
bash "$kScript" root "$work/gone" >/dev/null 2>&1
check "root refuses a process that is not the device" test $? -ne 0
bash "$kScript" down "$work/gone" >/dev/null 2>&1
check "down leaves a process that is not the device running" alive "$stranger"

if [[ $(id -u) -ne 0 ]]; then
    echo "$passed passed, $failed failed"
    echo "the checks of a running device need root"
    ((failed == 0)) && exit "$kSkipped"
    exit 1
fi

readonly kAddress=127.$((RANDOM % 200 + 20)).$((RANDOM % 256)).$((RANDOM % 254 + 1))
readonly kPassword="sim-$RANDOM-$RANDOM"

device_up() {
    local owner=$1
    SIMDEVICE_OWNER_PID=$owner bash "$kScript" up "$work/device" "$kAddress" <<<"$kPassword"
}

# Whether a process of this machine shows the password on its command line.
password_on_a_command_line() {
    local file cmdline
    for file in /proc/[0-9]*/cmdline; do
        { cmdline=$(tr '\0' ' ' <"$file"); } 2>/dev/null || continue
        [[ $cmdline == *"$kPassword"* ]] && return 0
    done
    return 1
}

sleep 60 &
owner=$!
strangers+=("$owner")
if device_up "$owner"; then
    device=$(<"$work/device/device.pid")
    # A root shell on the device may change the device's files, never this machine's.
    server=$(</proc/"$device"/task/"$device"/children)
    server=${server%% *}
    probe=/usr/share/simdevice-probe.$$
    nsenter --target "$server" --mount -- sh -c "touch $probe" 2>/dev/null
    check "the device cannot write this machine's files" test ! -e "$probe"
    rm -f "$probe"
    nsenter --target "$server" --mount -- sh -c "touch /tmp/probe /etc/probe /var/probe"
    check "the device writes its own /tmp, /etc and /var" test $? -eq 0
    # A second device cannot listen on the same address.
    bash "$kScript" up "$work/clash" "$kAddress" <<<"$kPassword" >/dev/null 2>&1
    check "a device that cannot come up says so" test $? -ne 0
    check "a device that cannot come up leaves its password in no file" \
        not grep -rqF -- "$kPassword" "$work/clash"
    check "the running device's password is on no command line" not password_on_a_command_line
    check "the password is in no file of the state directory" \
        not grep -rqF -- "$kPassword" "$work/device"
    kill "$owner"
    for _ in {1..40}; do
        ended "$device" && break
        sleep 0.1
    done
    check "the device goes down when its owner ends" ended "$device"
else
    check "the device comes up" false
fi

# A fleet: consecutive addresses, each device's log growing at the given rate.
log_lines() {
    local root
    root=$(bash "$kScript" root "$1") || return 1
    wc -l <"$root/var/log/tvx/tvx.log"
}

fleet_first=$(IFS=.; read -r _ b c _ <<<"$kAddress"; echo "127.$b.$((c ^ 1)).1")
if fleet=$(bash "$kScript" fleet-up "$work/fleet" "$fleet_first" 3 20 <<<"$kPassword"); then
    check "the fleet lists its three addresses" \
        test "$(echo "$fleet" | tr '\n' ' ')" == "${fleet_first%.1}.1 ${fleet_first%.1}.2 ${fleet_first%.1}.3 "
    before=$(log_lines "$work/fleet/3")
    sleep 2
    after=$(log_lines "$work/fleet/3")
    # 40 lines in two seconds, give or take a loaded machine.
    check "a fleet device's log grows at its rate ($before, then $after lines)" \
        test $((after - before)) -ge 30 -a $((after - before)) -le 45
    fleet_devices=()
    for i in 1 2 3; do
        fleet_devices+=("$(<"$work/fleet/$i/device.pid")")
    done
    bash "$kScript" fleet-down "$work/fleet"
    for _ in {1..40}; do
        all_ended=1
        for pid in "${fleet_devices[@]}"; do
            ended "$pid" || all_ended=0
        done
        ((all_ended)) && break
        sleep 0.1
    done
    check "fleet-down stops every device" test "$all_ended" -eq 1
else
    check "the fleet comes up" false
fi

echo "$passed passed, $failed failed"
((failed == 0))
