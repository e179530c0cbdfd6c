# Shared by start.sh and demo.sh (sourced, from the repository's root): the
# packages the tool needs, installed only where missing, its build, and its
# start with or without a display.

has_display() {
    [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]
}

# as_root COMMAND...: runs a command as root, through sudo where needed.
as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "This step needs root: run the script as root, or install sudo." >&2
        return 1
    fi
}

# The build, Qt with QtKeychain, PuTTY's tools that the tool drives, the font
# its forms are shown in on Linux, and a virtual X server where there is no
# display; then any packages given.
install_tool_packages() {
    local packages=(build-essential cmake ninja-build qtbase5-dev qtkeychain-qt5-dev putty-tools
                    fonts-dejavu-extra "$@")
    if ! has_display; then
        packages+=(xvfb xauth)
    fi
    local missing=() package
    for package in "${packages[@]}"; do
        if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
            missing+=("$package")
        fi
    done
    if ((${#missing[@]} > 0)); then
        echo "Installing ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
    fi
}

build_tool() {
    # Once configured, the build itself configures again when a CMake file changes.
    if [[ ! -f build/native/build.ninja ]]; then
        cmake --preset native
    fi
    cmake --build --preset native --target tvx_helper
}

# run_tool PROGRAM ARGS...: on the display, or on a virtual X server without one.
run_tool() {
    # Qt wants a private runtime directory; a root shell often has none.
    if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
        XDG_RUNTIME_DIR=$(mktemp -d)
        export XDG_RUNTIME_DIR
    fi
    if has_display; then
        "$@"
        return
    fi
    echo "No display found: starting tvx_helper on a virtual X server (xvfb-run)."
    xvfb-run -a "$@"
}
