#!/usr/bin/env bash
# Installs what Lunabell needs to build, run and test on Debian 12, when it is missing,
# and starts the at daemon where no user manager keeps the alarm. Sourced by run.sh and
# run-tests.sh.
set -euo pipefail

LB_PACKAGES=(
  cmake g++ ninja-build pkg-config
  libsqlite3-dev sqlite3 at
  qt6-base-dev llvm libpulse-dev libsndfile1-dev libicu-dev libfontconfig-dev libsystemd-dev
  fonts-ipafont-gothic qt6-wayland libasound2-dev
)
LB_TEST_PACKAGES=(
  libgtest-dev pulseaudio pulseaudio-utils xvfb xdotool x11-utils imagemagick
  desktop-file-utils dbus-daemon dunst weston systemd passwd
)

lb_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

lb_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    lb_sudo apt-get update -q -o DPkg::Lock::Timeout=600
    lb_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 "${missing[@]}"
  fi
}

# A live atd: one that is not a zombie left over by a killed daemon.
lb_atd_alive() {
  ps -C atd -o stat= 2>/dev/null | grep -qv '^Z'
}

# The alarm's pending launch goes to the user's systemd manager when one answers.
lb_user_manager_runs() {
  [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/systemd/private" ]
}

# Without a user manager the timed launch needs atd running: a job nothing runs is no
# registration.
lb_start_atd() {
  if lb_atd_alive; then return 0; fi
  if command -v systemctl >/dev/null 2>&1 && systemctl is-system-running >/dev/null 2>&1; then
    lb_sudo systemctl enable --now atd || true
  fi
  if ! lb_atd_alive; then
    lb_sudo service atd start >/dev/null 2>&1 || lb_sudo /usr/sbin/atd || true
  fi
  for _ in $(seq 50); do lb_atd_alive && return 0; sleep 0.1; done
  echo "atd could not be started" >&2
  return 1
}

# lb_build DIR [CMAKE_OPTION...] [-- TARGET...]: configures DIR and builds the targets
# (all when none is named).
lb_build() {
  local dir=$1; shift
  local opts=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake -S "$LB_SRC" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j"$(nproc)" --target "$@"
  else
    cmake --build "$dir" -j"$(nproc)"
  fi
}

LB_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
