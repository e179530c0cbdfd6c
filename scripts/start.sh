#!/usr/bin/env bash
# Builds tvx_helper (the native preset) and starts it. Installs what the tool
# needs only where something is missing, so a second start needs neither root
# nor the package registry. (scripts/install-deps.sh installs what the whole
# project and its tests need; scripts/demo.sh starts it beside simulated devices.)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/tool-common.sh

install_tool_packages
build_tool

# The tool writes debug.log into its working directory: keep it in the build tree.
cd build/native/tool
run_tool ./tvx_helper "$@"
