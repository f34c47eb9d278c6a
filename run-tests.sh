#!/usr/bin/env bash
# Builds Lunabell and runs its whole test suite: installs the Debian packages it needs,
# builds into build/, runs ctest. The tests start the services they need themselves (an
# atd and a systemd user manager of their own, PulseAudio, Xvfb) and leave the
# machine's alone.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
lb_install "${LB_PACKAGES[@]}" "${LB_TEST_PACKAGES[@]}"
# The tests on, and the benchmarks off, whatever an earlier run.sh or benchmark left set.
lb_build "$LB_SRC/build" -DLUNABELL_TESTS=ON -DLUNABELL_BENCH=OFF
cd "$LB_SRC/build"
ctest --output-on-failure -j"${LB_TEST_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}" "$@"
