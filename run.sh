#!/usr/bin/env bash
# Builds Lunabell and starts it: installs the Debian packages it needs, starts atd where
# no systemd user manager keeps the alarm, builds the program alone into build/ and runs
# build/lunabell on your desktop.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
lb_install "${LB_PACKAGES[@]}"
lb_user_manager_runs || lb_start_atd
lb_build "$LB_SRC/build" -DLUNABELL_TESTS=OFF -- lunabell
exec "$LB_SRC/build/lunabell" "$@"
