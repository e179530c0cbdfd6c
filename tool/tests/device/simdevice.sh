#!/usr/bin/env bash
# A simulated TVX device: a real OpenSSH server on a loopback address, port 22,
# with root login by password, inside its own mount, UTS and PID namespaces so
# that nothing done on it reaches this machine's files. /etc and /var are
# overlays whose changes live in memory; /tmp, /root and /run are empty memory
# file systems; the rest of this machine's files are read-only there (the
# kernel's /proc, /sys and /dev stay as they are). apt-get, dpkg, killall, date and reboot are stubs that record
# each call; reboot also broadcasts the reboot notice with wall.
#
#   simdevice.sh up STATE_DIR ADDRESS [LINES_PER_SECOND] <<<PASSWORD
#       Starts a device listening on ADDRESS:22 (ADDRESS in 127.0.0.0/8) with
#       the root password read from the first line of standard input, and
#       returns once it accepts connections. The password never appears on a
#       command line or in a file. With LINES_PER_SECOND, the device's
#       /var/log/tvx/tvx.log grows by that many lines a second (about 114
#       bytes each, as the service writes them) while the device runs.
#       STATE_DIR (created if needed) holds its host key, its server log and
#       commands.log. With SIMDEVICE_OWNER_PID set, the device also goes down
#       when that process ends.
#   simdevice.sh down STATE_DIR
#       Stops the device; nothing it changed is kept. Safe to repeat.
#   simdevice.sh root STATE_DIR
#       Prints the directory under which this machine sees the device's files
#       (its /etc/tvx_config.json is `$(simdevice.sh root DIR)/etc/tvx_config.json`).
#   simdevice.sh log STATE_DIR LINE...
#       Appends the lines to the device's /var/log/tvx/tvx.log.
#   simdevice.sh fleet-up STATE_DIR FIRST_ADDRESS COUNT [LINES_PER_SECOND] <<<PASSWORD
#       Starts COUNT devices as `up` does, at FIRST_ADDRESS and the addresses
#       that follow it, with state directories STATE_DIR/1 to STATE_DIR/COUNT,
#       several at a time, and prints their addresses, one per line. When one
#       cannot come up, none stays up.
#   simdevice.sh fleet-down STATE_DIR
#       Stops every device of the fleet in STATE_DIR.
#
# STATE_DIR/commands.log gets one line per stub call: the command line as the
# stub got it, a tab, and the directory it ran in.
# A stub whose device has /etc/simdevice/refuse-NAME (written through `root`)
# prints that file to its error output and fails with exit code 1.
# Needs root, unshare (util-linux) and openssh-server.
set -euo pipefail

readonly kHostName=tvx-sim
readonly kReadyTimeoutSeconds=10
readonly kStubs=(apt-get dpkg killall date reboot)
readonly kJournalInside=/var/lib/simdevice
readonly kFleetParallel=16

fail() {
    echo "simdevice: $*" >&2
    exit 1
}

# A zombie has ended: only its parent's wait is missing.
running() {
    local stat
    stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 1
    [[ ${stat##*) } != Z* ]]
}

# Whether process $1 runs this script as $2 (inside or watch) for the state
# directory $3. Process ids are reused once their process has gone: a recorded
# one may belong to another program by now, which must be left alone.
runs_as() {
    local cmdline
    cmdline=$(tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null) || return 1
    [[ $'\n'$cmdline$'\n' == *$'\n'"$2"$'\n'"$3"$'\n'* ]]
}

device_pid() {
    local state pid
    state=$(cd "$1" 2>/dev/null && pwd) || return 1
    [[ -s $state/device.pid ]] || return 1
    pid=$(<"$state/device.pid")
    runs_as "$pid" inside "$state" || return 1
    echo "$pid"
}

# The device's first process (the server), as this machine numbers it.
server_pid() {
    local pid children
    pid=$(device_pid "$1") || fail "no device is running for $1"
    children=$(</proc/"$pid"/task/"$pid"/children)
    [[ -n $children ]] || fail "the device of $1 has no server process"
    echo "${children%% *}"
}

write_stub() {
    local name=$1 path=$2
    {
        echo '#!/bin/sh'
        echo "# Simulated $name: records the call instead of making it."
        # Reading the clock is harmless: only setting it is simulated.
        [[ $name == date ]] && echo 'case " $* " in *" -s "*) ;; *) exec /bin/date "$@" ;; esac'
        echo "printf '%s\\t%s\\n' \"$name\${*:+ \$*}\" \"\$PWD\" >> $kJournalInside/commands.log"
        # A device that refuses: the test puts the complaint into this file.
        echo "if [ -f /etc/simdevice/refuse-$name ]; then cat /etc/simdevice/refuse-$name >&2; exit 1; fi"
        echo "echo \"(simulated) $name\${*:+ \$*}\""
        [[ $name == reboot ]] && echo 'echo "The system is going down for reboot NOW!" | wall'
        true
    } >"$path"
    chmod 755 "$path"
}

up() {
    [[ $# -eq 2 || $# -eq 3 ]] || fail "usage: simdevice.sh up STATE_DIR ADDRESS [LINES_PER_SECOND] <<<PASSWORD"
    local state=$1 address=$2 rate=${3:-0} password=
    if [[ -t 0 ]]; then
        read -rsp "Root password of the device: " password
        echo >&2
    else
        IFS= read -r password || true
    fi
    [[ -n $password ]] || fail "no password on standard input"
    [[ $(id -u) -eq 0 ]] || fail "needs root (namespaces and mounts)"
    [[ $address =~ ^127\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] ||
        fail "$address is not a loopback address (127.x.y.z)"
    local octet
    for octet in "${BASH_REMATCH[@]:1}"; do
        ((octet <= 255)) || fail "$address is not an IPv4 address"
    done
    [[ $rate =~ ^[0-9]+$ ]] || fail "$rate is not a number of lines a second"
    command -v unshare >/dev/null || fail "unshare is missing (util-linux)"
    [[ -x /usr/sbin/sshd ]] || fail "sshd is missing (openssh-server)"
    mkdir -p "$state"
    state=$(cd "$state" && pwd)
    if device_pid "$state" >/dev/null; then
        fail "a device is already running for $state"
    fi

    rm -rf "$state/stubs" "$state/layers" "$state/ssh"
    mkdir -p "$state/stubs" "$state/layers" "$state/journal" "$state/ssh"
    : >"$state/journal/commands.log"
    ln -sfn journal/commands.log "$state/commands.log"
    local stub
    for stub in "${kStubs[@]}"; do
        write_stub "$stub" "$state/stubs/$stub"
    done
    ssh-keygen -q -t ed25519 -N '' -C "$kHostName" -f "$state/ssh/ssh_host_ed25519_key"
    cat >"$state/ssh/sshd_config" <<EOF
ListenAddress $address:22
HostKey /etc/simdevice/ssh_host_ed25519_key
PermitRootLogin yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
UseDNS no
PrintMotd no
PrintLastLog no
PidFile none
Subsystem sftp /usr/lib/openssh/sftp-server
EOF

    : >"$state/device.log"
    # The password reaches chpasswd inside through a pipe.
    printf 'root:%s\n' "$password" |
        unshare --mount --uts --pid --fork --kill-child --mount-proc \
            bash "${BASH_SOURCE[0]}" inside "$state" "$rate" >>"$state/device.log" 2>&1 &
    local pid=$!
    echo "$pid" >"$state/device.pid"

    local deadline=$((SECONDS + kReadyTimeoutSeconds))
    until grep -q "Server listening on $address port 22" "$state/device.log"; do
        if ! kill -0 "$pid" 2>/dev/null || ((SECONDS >= deadline)); then
            down "$state"
            cat "$state/device.log" >&2
            fail "the device on $address did not come up"
        fi
        sleep 0.05
    done

    # Only now: a watchdog started earlier could find the device's process
    # before unshare has replaced the shell in it, take the device for gone,
    # and then kill it as soon as it shows.
    if [[ -n ${SIMDEVICE_OWNER_PID:-} ]]; then
        bash "${BASH_SOURCE[0]}" watch "$state" "$SIMDEVICE_OWNER_PID" "$pid" \
            </dev/null >/dev/null 2>&1 &
        echo $! >"$state/watchdog.pid"
    fi
}

# Runs beside the device (process $3) until its owner (process $2) has ended,
# then takes the device down.
watch() {
    local state=$1 owner=$2 pid=$3
    while kill -0 "$owner" 2>/dev/null && runs_as "$pid" inside "$state"; do
        sleep 1
    done
    if runs_as "$pid" inside "$state"; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
}

# Makes every mount of this machine read-only in the device's mount namespace,
# but for the device's own layers ($1 holds their backing) and the kernel's.
read_only_host() {
    local state=$1 target
    while IFS= read -r target; do
        printf -v target '%b' "$target"
        case $target in
            /etc | /etc/* | /var | /var/* | /tmp | /tmp/* | /root | /root/* | /run | /run/*) ;;
            /usr/local/sbin | /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) ;;
            "$state" | "$state"/*) ;;
            *) mount -o remount,bind,ro "$target" ;;
        esac
    done < <(findmnt --raw --noheadings --output TARGET)
}

# Appends $1 lines a second to the service log, for ever. Every line goes at
# its own moment, not in bursts; waiting costs no process (a read that times
# out on a pipe nobody writes to), so hundreds of devices can do it at once.
grow_log() {
    local rate=$1 interval=$((1000000 / $1)) next now wait fraction line=0 never
    exec {never}<> <(:)
    next=${EPOCHREALTIME//[!0-9]/}
    while :; do
        next=$((next + interval))
        now=${EPOCHREALTIME//[!0-9]/}
        wait=$((next - now))
        if ((wait > 0)); then
            printf -v fraction '%06d' $((wait % 1000000))
            read -r -t "$((wait / 1000000)).$fraction" -u "$never" || true
        fi
        line=$((line + 1))
        printf '%(%FT%T)T tvx2[412]: frame %08d decoded from camera 3, queue depth 4/64, latency 12.5 ms, status ok\n' \
            -1 "$line" >>/var/log/tvx/tvx.log
    done
}

# Runs as the first process of the device's namespaces.
inside() {
    local state=$1 rate=${2:-0}
    hostname "$kHostName"
    mount -t tmpfs simdevice "$state/layers"
    local dir
    for dir in etc var; do
        mkdir -p "$state/layers/$dir/upper" "$state/layers/$dir/work"
        mount -t overlay simdevice \
            -o "lowerdir=/$dir,upperdir=$state/layers/$dir/upper,workdir=$state/layers/$dir/work" "/$dir"
    done

    mkdir -p /etc/simdevice
    cp "$state/ssh/sshd_config" "$state/ssh/ssh_host_ed25519_key" /etc/simdevice/
    chmod 600 /etc/simdevice/ssh_host_ed25519_key
    chpasswd

    mount --bind "$state/stubs" /usr/local/sbin
    mount -o remount,bind,ro /usr/local/sbin
    mkdir -p "$kJournalInside"
    mount --bind "$state/journal" "$kJournalInside"

    # From here on the state directory may be hidden (it may lie below /tmp).
    for dir in tmp root run; do
        mount -t tmpfs simdevice "/$dir"
    done
    chmod 1777 /tmp
    chmod 700 /root
    mkdir -p /run/sshd
    # wall finds the login sessions here.
    : >/run/utmp
    chmod 664 /run/utmp

    mkdir -p /var/log/tvx /var/cache/tvx
    cat >/etc/tvx_config.json <<'EOF'
{
    "Settings": {
        "tvx.server.address": "https://tvx.example.invalid:8443",
        "tvx.server.timeoutSeconds": 30,
        "tvx.serverBackup": "https://backup.example.invalid",
        "display.brightness": "80"
    },
    "Version": 2
}
EOF
    printf '%s tvx2[412]: service started\n' "$(/bin/date -u +%FT%T)" >/var/log/tvx/tvx.log
    printf 'old rotated log\n' >/var/log/tvx/tvx.log.1
    : >/var/cache/tvx/events.db
    : >/var/cache/tvx/tvx_cache.db

    read_only_host "$state"
    # It ends with the server, the namespace's first process.
    if ((rate > 0)); then
        grow_log "$rate" </dev/null >/dev/null 2>&1 &
    fi
    exec /usr/sbin/sshd -D -e -f /etc/simdevice/sshd_config </dev/null
}

down() {
    [[ $# -eq 1 ]] || fail "usage: simdevice.sh down STATE_DIR"
    local state pid watchdog
    state=$(cd "$1" 2>/dev/null && pwd) || return 0
    if [[ -s $state/watchdog.pid ]]; then
        watchdog=$(<"$state/watchdog.pid")
        if runs_as "$watchdog" watch "$state"; then
            kill "$watchdog" 2>/dev/null || true
        fi
        rm -f "$state/watchdog.pid"
    fi
    if pid=$(device_pid "$state"); then
        # unshare ignores SIGTERM; its children die with it.
        kill -KILL "$pid" 2>/dev/null || true
        local deadline=$((SECONDS + 5))
        while running "$pid" && ((SECONDS < deadline)); do
            sleep 0.02
        done
    fi
    rm -f "$state/device.pid"
}

root() {
    [[ $# -eq 1 ]] || fail "usage: simdevice.sh root STATE_DIR"
    local pid
    pid=$(server_pid "$1")
    echo "/proc/$pid/root"
}

log() {
    [[ $# -ge 2 ]] || fail "usage: simdevice.sh log STATE_DIR LINE..."
    local state=$1
    shift
    local pid
    pid=$(server_pid "$state")
    printf '%s\n' "$@" >>"/proc/$pid/root/var/log/tvx/tvx.log"
}

# The address $2 places after address $1, in 127.0.0.0/8.
address_after() {
    local a b c d value
    IFS=. read -r a b c d <<<"$1"
    value=$(((b << 16) + (c << 8) + d + $2))
    ((value < 1 << 24)) || fail "no address $2 places after $1 in 127.0.0.0/8"
    echo "127.$(((value >> 16) & 255)).$(((value >> 8) & 255)).$((value & 255))"
}

fleet-up() {
    [[ $# -eq 3 || $# -eq 4 ]] ||
        fail "usage: simdevice.sh fleet-up STATE_DIR FIRST_ADDRESS COUNT [LINES_PER_SECOND] <<<PASSWORD"
    local state=$1 first=$2 count=$3 rate=${4:-0} password= i address
    IFS= read -r password || true
    [[ -n $password ]] || fail "no password on standard input"
    [[ $count =~ ^[1-9][0-9]*$ ]] || fail "$count is not a number of devices"
    mkdir -p "$state"
    : >"$state/addresses"
    local -a starting=()
    local failed=0
    for ((i = 1; i <= count; i++)); do
        address=$(address_after "$first" $((i - 1)))
        echo "$address" >>"$state/addresses"
        up "$state/$i" "$address" "$rate" <<<"$password" >"$state/$i.up.log" 2>&1 &
        starting+=($!)
        if ((${#starting[@]} >= kFleetParallel)); then
            wait "${starting[0]}" || failed=1
            starting=("${starting[@]:1}")
        fi
    done
    for i in "${starting[@]}"; do
        wait "$i" || failed=1
    done
    if ((failed)); then
        cat "$state"/*.up.log >&2
        fleet-down "$state"
        fail "not every device of the fleet came up"
    fi
    cat "$state/addresses"
}

fleet-down() {
    [[ $# -eq 1 ]] || fail "usage: simdevice.sh fleet-down STATE_DIR"
    local device
    for device in "$1"/*/; do
        [[ -e $device/device.pid || -e $device/watchdog.pid ]] && down "$device" &
    done
    wait
}

command=${1:-}
[[ $# -gt 0 ]] && shift
case $command in
    up | down | root | log | inside | watch | fleet-up | fleet-down) "$command" "$@" ;;
    *) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac
