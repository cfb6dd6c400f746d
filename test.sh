#!/usr/bin/env bash
# Installs what is missing, builds the test configuration in build-test/, starts the test database servers on
# loopback, runs every test through CTest and stops the servers. Under CI=true warnings are errors.
set -uo pipefail
. "$(dirname "$0")/tools/common.sh"
. "$KDN2_TOP/tools/servers.sh"
kdn2_install_packages || exit 1

extra=()
[ "${CI:-}" = "true" ] && extra+=(-DKDN2_WERROR=ON)
kdn2_build "$KDN2_TOP/build-test" Debug -DKDN2_TESTS=ON "${extra[@]}" || exit 1

trap kdn2_stop_servers EXIT
kdn2_start_servers || exit 1

cd "$KDN2_TOP/build-test" || exit 1
ctest --output-on-failure -j "$(nproc)"
