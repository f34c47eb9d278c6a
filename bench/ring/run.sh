#!/usr/bin/env bash
# Ring latency of the built program: arms the alarm through it, lets a private systemd
# user manager (and then a private atd) start it at the minute, and records a private
# PulseAudio null sink's monitor: the delay from second 0 to the first sound, several
# minutes in a row, and the time a registration and a clear take. Needs root (the
# private services live in a mount namespace of their own, the manager with a user made
# for the run); nothing of the machine's atd, user managers or sound is touched.
#
#   bench/ring/run.sh [MINUTES] [systemd|at ...]     (default: 3 minutes, both)
set -euo pipefail
SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${LB_BUILD:-$SRC/build}
[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root (sudo $0)" >&2; exit 1; }
cmake -S "$SRC" -B "$BUILD" -G Ninja -DLUNABELL_BENCH=ON >/dev/null
cmake --build "$BUILD" --target bench_ring lunabell >/dev/null
exec "$BUILD/bench/ring/bench_ring" "$@"
