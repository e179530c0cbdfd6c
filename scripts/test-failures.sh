#!/usr/bin/env bash
# Prints a short account of the last CTest run's failures in BUILD_DIR: each
# failed test with the first lines of what it reported, and, for a Windows
# build, what Wine's services reported during the run. The CI log keeps the
# end of a run, where this goes; the full output stays in the log above it.
#   test-failures.sh BUILD_DIR
set -uo pipefail

build_dir=$1
failed_list=${build_dir}/Testing/Temporary/LastTestsFailed.log
test_log=${build_dir}/Testing/Temporary/LastTest.log
services_log=${build_dir}/wine-services.log
readonly lines_per_test=14 most_tests=12

[[ -s ${failed_list} ]] || exit 0
echo "--- failed in ${build_dir}"
count=0
while IFS= read -r entry; do
    name=${entry#*:}
    count=$((count + 1))
    if ((count > most_tests)); then
        echo "(and $(($(wc -l <"${failed_list}") - most_tests)) more)"
        break
    fi
    echo "* ${name}"
    # The test's output without GoogleTest's banner lines.
    awk -v name="${name}" -v most="${lines_per_test}" '
        $0 ~ /Testing: / && substr($0, index($0, "Testing: ") + 9) == name { inside = 1; next }
        inside && /^Output:/ { output = 1; next }
        !output { next }
        /^<end of output>/ { exit }
        /^-+$|Running main\(\)|Google Test filter|^\[(=+|-+| RUN +|  PASSED  )\]|^$/ { next }
        shown < most { print "    " $0; ++shown }
        END { if (!shown) print "    (no output)" }
    ' "${test_log}"
done <"${failed_list}"

if [[ -s ${services_log} ]]; then
    # Less the complaints of a prefix without a display.
    reported=$(grep -v -e 'nodrv_CreateWindow' -e 'initialize_systray' "${services_log}" | tail -n 20)
    if [[ -n ${reported} ]]; then
        echo "--- Wine's services reported"
        printf '%s\n' "${reported}"
    fi
fi
