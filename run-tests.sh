#!/usr/bin/env bash
# Builds Lunabell and runs its whole test suite: installs the Debian packages it needs,
# builds into build/, runs ctest (arguments go to ctest). The tests start the services
# they need themselves (an atd and a systemd user manager of their own, PulseAudio, Xvfb,
# weston, a session bus) and leave the machine's alone.
#
# LB_SANITIZE=address builds into build-address/ with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the suite there; LB_SANITIZE=thread does the same
# with ThreadSanitizer in build-thread/. With CI=true the plain suite is followed by the
# address one.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
lb_install "${LB_PACKAGES[@]}" "${LB_TEST_PACKAGES[@]}"

# What the sanitizers report on: suppressions only for libraries we do not build. Leak
# stacks are unwound in full (Qt has no frame pointers), so that those match by library.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:fast_unwind_on_malloc=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$LB_SRC/tests/sanitizers/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$LB_SRC/tests/sanitizers/tsan.supp:second_deadlock_stack=1}"

lb_suite() {
  local dir=$1 sanitize=$2; shift 2
  echo "== the suite in ${dir#"$LB_SRC"/}${sanitize:+ ($sanitize)}"
  # The tests on, and the benchmarks off, whatever an earlier run.sh or benchmark left set.
  lb_build "$dir" -DLUNABELL_TESTS=ON -DLUNABELL_BENCH=OFF -DLB_SANITIZE="$sanitize" || return 1
  (cd "$dir" && ctest --output-on-failure -j"${LB_TEST_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}" "$@")
}

rc=0
case "${LB_SANITIZE:-}" in
  "")
    lb_suite "$LB_SRC/build" "" "$@" || rc=1
    if [ "${CI:-}" = true ]; then
      lb_suite "$LB_SRC/build-address" address "$@" || rc=1
    fi
    ;;
  address|thread)
    lb_suite "$LB_SRC/build-$LB_SANITIZE" "$LB_SANITIZE" "$@" || rc=1
    ;;
  *)
    echo "LB_SANITIZE must be address or thread, not $LB_SANITIZE" >&2
    exit 2
    ;;
esac
exit $rc
